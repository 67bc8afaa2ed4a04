import { PlaceholderPage } from './placeholder-page';

export default function NewApplicationPage() {
  return <PlaceholderPage titleKey="nav.cases" />;
}
