// The fact editors of a family member's drawer: one inline editor per fact, the problems they
// report, and the flush before the drawer closes.
import { useRef, useState } from 'react';
import type { FactHolder } from '../../core/data/records';
import { InlineFactRowEditor, type FactRowData, type FactTypeDescriptor, type useInlineFactEditor } from '../../records';
import { neededFieldsFor } from '../case-items';
import type { RecordHolder, RequirementEntry } from '../case-types';

type InlineFactEditor = ReturnType<typeof useInlineFactEditor>;

export interface MemberEditorsOptions {
  /** The member's own record; the editors are drawn only once there is one. */
  holder: RecordHolder | null;
  entries: readonly RequirementEntry[];
  descriptor: (factType: string) => FactTypeDescriptor | null;
  typeName: (type: string) => string;
}

export function useMemberEditors({ holder, entries, descriptor, typeName }: MemberEditorsOptions) {
  const editors = useRef(new Map<string, InlineFactEditor>());
  const [problems, setProblems] = useState<ReadonlySet<string>>(new Set());

  const editor = (key: string, type: string, row: FactRowData | null, on: RecordHolder = holder!, given?: FactTypeDescriptor) => {
    const d = given ?? descriptor(type);
    if (!d) return null;
    return (
      <div key={key} className="grid gap-1">
        <h4 className="text-xs font-medium text-foreground-secondary">{typeName(type)}</h4>
        <InlineFactRowEditor
          holder={on as FactHolder}
          descriptor={d}
          row={row}
          needed={new Set(neededFieldsFor(entries, on, type, row?.fact_id ?? null))}
          editorRef={(e) => editors.current.set(key, e)}
          onReport={(report) =>
            setProblems((s) => {
              const bad = report.status === 'error' || report.hasConflict;
              if (bad === s.has(key)) return s;
              const next = new Set(s);
              if (bad) next.add(key);
              else next.delete(key);
              return next;
            })
          }
        />
      </div>
    );
  };

  /** Saves every editor now: true when each one saved and none reports a problem. */
  const flushAll = async () => {
    const results = await Promise.all([...editors.current.values()].map((e) => e.flushNow()));
    return results.every((r) => r !== false) && problems.size === 0;
  };

  return { editor, problems, flushAll };
}

/** Draws the editor of one fact of the member (or of the record `on`), under the fact type's name. */
export type MemberEditor = ReturnType<typeof useMemberEditors>['editor'];
