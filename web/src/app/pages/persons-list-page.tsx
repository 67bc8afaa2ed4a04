import { PersonsListPage as Page } from '../../records';

export default function PersonsListPage() {
  return <Page />;
}
