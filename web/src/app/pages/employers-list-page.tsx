import { PlaceholderPage } from './placeholder-page';

export default function EmployersListPage() {
  return <PlaceholderPage titleKey="nav.employers" />;
}
