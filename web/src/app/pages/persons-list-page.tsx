import { PlaceholderPage } from './placeholder-page';

export default function PersonsListPage() {
  return <PlaceholderPage titleKey="nav.persons" />;
}
