import { PlaceholderPage } from './placeholder-page';

export default function EmployerDetailPage() {
  return <PlaceholderPage titleKey="nav.employers" />;
}
