import { EmployerPage } from '../../records';

export default function EmployerDetailPage() {
  return <EmployerPage />;
}
