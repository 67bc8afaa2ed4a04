import { PlaceholderPage } from './placeholder-page';

export default function ApplicationsListPage() {
  return <PlaceholderPage titleKey="nav.cases" />;
}
