import { useCallback } from 'react';
import { useLocation } from 'react-router';
import { ApplicationPage } from '../../case';
import { importHandOverKey, takeHandedOverFile } from '../../records';

export default function ApplicationRoutePage() {
  const location = useLocation();
  const state = location.state as unknown;
  const take = useCallback(() => takeHandedOverFile(importHandOverKey(state)), [state]);
  return <ApplicationPage takeHandedOverFile={take} />;
}
