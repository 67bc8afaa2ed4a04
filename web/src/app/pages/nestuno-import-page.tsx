import { PlaceholderPage } from './placeholder-page';

export default function NestunoImportPage() {
  return <PlaceholderPage titleKey="nestunoImport.title" />;
}
