import app from '../../config/app.json';
import { appVersion, serviceBaseUrls } from './app-config';

test('constants come from the configuration', () => {
  expect(appVersion).toBe(app.version);
  expect(Object.keys(serviceBaseUrls).sort()).toEqual(['accountd', 'morvex', 'tovane']);
  for (const url of Object.values(serviceBaseUrls)) expect(url).toMatch(/^https?:\/\/[^/]+$/);
});
