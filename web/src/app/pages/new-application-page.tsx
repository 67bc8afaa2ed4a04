import { useLocation } from 'react-router';
import { NewApplicationPage } from '../../case';
import { handedOverFileName, importHandOverKey } from '../../records';

export default function NewApplicationRoute() {
  const location = useLocation();
  return <NewApplicationPage handedOverFileName={handedOverFileName(importHandOverKey(location.state))} />;
}
