import { PlaceholderPage } from './placeholder-page';

export default function PersonDetailPage() {
  return <PlaceholderPage titleKey="nav.persons" />;
}
