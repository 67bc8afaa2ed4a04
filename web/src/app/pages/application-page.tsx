import { PlaceholderPage } from './placeholder-page';

export default function ApplicationPage() {
  return <PlaceholderPage titleKey="nav.cases" />;
}
