import { createContext, useContext } from 'react';

export interface RecordLock {
  locked: boolean;
  status: string | null;
}

/** The lock state of the record shown, provided by its page; field editors are disabled while locked. */
export const RecordLockContext = createContext<RecordLock>({ locked: false, status: null });

export function useRecordLock(): RecordLock {
  return useContext(RecordLockContext);
}
