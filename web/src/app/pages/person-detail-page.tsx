import { PersonPage } from '../../records';

export default function PersonDetailPage() {
  return <PersonPage />;
}
