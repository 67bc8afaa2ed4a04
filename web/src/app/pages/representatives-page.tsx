import { PlaceholderPage } from './placeholder-page';

export default function RepresentativesPage() {
  return <PlaceholderPage titleKey="nav.representatives" />;
}
