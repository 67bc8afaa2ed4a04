import { EmployersListPage as Page } from '../../records';

export default function EmployersListPage() {
  return <Page />;
}
