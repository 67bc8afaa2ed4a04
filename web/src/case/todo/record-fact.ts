// Adds one fact to whichever record a to-do entry names (a statement such as "Living", or an
// immigration status), refreshing that record and the case's requirements.
import { holderFactChangeKeys, holderFactPath } from '../../core/data/records';
import { useTovaneMutation } from '../../core/data/mutation';
import type { RecordHolder } from '../case-types';

export interface RecordFactVariables {
  holder: RecordHolder;
  factType: string;
  values: Record<string, unknown>;
}

export function useRecordFact() {
  return useTovaneMutation<RecordFactVariables, unknown>(
    (client, { holder, factType, values }) => client.send('POST', holderFactPath(holder, factType), values),
    ({ holder, factType, values }) => holderFactChangeKeys(holder, factType, values as Record<string, string>),
  );
}
