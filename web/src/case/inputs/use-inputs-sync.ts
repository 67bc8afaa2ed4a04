// The answers' store of one participant's inputs editor, and the fields it edits, redrawn only for
// the answers that decide what the editor shows.
import { useQueryClient } from '@tanstack/react-query';
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { useTranslation } from 'react-i18next';
import { applicationKeys } from '../../core/data/keys';
import { useTovaneClient } from '../../core/data/tovane-context';
import { describeError } from '../../core/failures/failure';
import { conditionFields, fieldLayout, requirementField, type Condition, type SchemaField } from '../../records';
import type { RequirementEntry } from '../case-types';
import { familiesOf } from './editor-blocks';
import { isYesNo, sectionKeyOf, type EditorField } from './editor-field';
import { describeQuestion, engineItem, type QuestionEntry } from './field-description';
import { InputsSync } from './inputs-sync';

/** The store of one participant's answers, made once; the caller redraws on each of its changes. */
export function useInputsSync(applicationId: string, participantId: string, revision: number, locked: boolean): InputsSync {
  const { t } = useTranslation();
  const client = useTovaneClient();
  const queryClient = useQueryClient();
  const lockedNow = useRef(locked);
  lockedNow.current = locked;
  const [sync] = useState(
    () =>
      new InputsSync({
        client,
        applicationId,
        participantId,
        revision,
        isLocked: () => lockedNow.current,
        describe: (error) => describeError(t, error),
        refresh: () => {
          void queryClient.invalidateQueries({ queryKey: applicationKeys.detail(applicationId) });
          void queryClient.invalidateQueries({ queryKey: applicationKeys.requirements(applicationId) });
        },
      }),
  );
  useSyncExternalStore(sync.subscribe, sync.getVersion);
  return sync;
}

/**
 * The editor's fields from the page's entries, handed to the store, with the layout's columns of
 * each section; the caller redraws for the answers that decide what it shows.
 */
export function useEditorFields(sync: InputsSync, entries: readonly RequirementEntry[]) {
  const { i18n } = useTranslation();
  // The page hands over fresh arrays on every render: the fields change only when their content does.
  const entriesText = JSON.stringify(entries);
  const language = i18n.language;
  const fields: EditorField[] = useMemo(
    () =>
      (JSON.parse(entriesText) as RequirementEntry[])
        .filter((e) => e.item.ref)
        .map((e): EditorField => {
          const schema = requirementField(engineItem(e as QuestionEntry), language);
          const description = describeQuestion(e as QuestionEntry, language, schema);
          return { ref: e.item.ref!, entry: e, kind: description.type, description, schema };
        }),
    [entriesText, language],
  );
  useEffect(() => sync.setFields(fields), [sync, fields]);
  // The layout's columns of each section, for its grids of three or more single questions.
  const layoutColumns = useMemo(() => {
    const bySection = new Map<string | null, SchemaField[]>();
    for (const f of fields) bySection.set(sectionKeyOf(f), [...(bySection.get(sectionKeyOf(f)) ?? []), f.schema]);
    return new Map([...bySection].map(([key, schemas]) => [key, fieldLayout(schemas).columns]));
  }, [fields]);
  // The editor itself redraws for the answers that decide what it shows: show conditions, the
  // triggers of dependent choices and the yes/no checklists; a typed answer redraws only its field.
  const watched = useMemo(() => {
    const refs = new Set<string>();
    for (const f of fields) {
      const when = f.entry.shown_when as Condition | null | undefined;
      if (when) for (const k of conditionFields(when)) refs.add(k);
      // A checklist item's detail decides its "Needs details" mark.
      if (when && fields.some((y) => conditionFields(when).includes(y.ref) && isYesNo(y.entry as QuestionEntry))) refs.add(f.ref);
      if (f.entry.domain_by?.ref) refs.add(f.entry.domain_by.ref);
      if (isYesNo(f.entry as QuestionEntry)) refs.add(f.ref);
    }
    for (const family of familiesOf(fields)) for (const { members } of family.rows) for (const member of members) refs.add(member.ref);
    return [...refs];
  }, [fields]);
  const subscribeWatched = useCallback(
    (listener: () => void) => {
      const offs = watched.map((ref) => sync.subscribeRef(ref, listener));
      return () => offs.forEach((off) => off());
    },
    [sync, watched],
  );
  useSyncExternalStore(subscribeWatched, () => watched.map((ref) => sync.refVersion(ref)).join('|'));
  return { fields, layoutColumns };
}
