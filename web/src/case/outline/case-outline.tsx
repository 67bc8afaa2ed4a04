// The case page's left sidebar (and, on narrow windows, the one select that replaces it): the
// case's name and readiness, what is still to fix, and the steps of the case.
import { ChevronDown, ChevronRight } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Link } from 'react-router';
import { Button } from '../../design/button';
import { mergeClassNames } from '../../design/merge-class-names';
import { selectClassNames } from '../ui/choice-list';
import type { ProgressStatus } from '../progress/case-progress';

export const REVIEW_STEP = 'review';

export interface OutlineNode {
  kind: 'person' | string;
  id: string;
  title: string;
  subtitle?: string | null;
  status?: string | null;
  children?: OutlineNode[] | null;
  remaining: number;
  total: number;
  flagged: boolean;
  hasPendingDraft: boolean;
  isCaseDeclaration?: boolean;
}

export interface TodoEntry {
  key: string;
  label: string;
  where: string;
  onOpen: () => void;
}

export interface CaseOutlineProps {
  title: string;
  subtitle?: string | null;
  percent: number;
  nodes: readonly OutlineNode[];
  activeStepId: string | null;
  onSelect: (stepId: string) => void;
  todo: readonly TodoEntry[];
  left?: number;
  settled: boolean;
  status: ProgressStatus;
  isSaving: boolean;
  loaded: boolean;
}

/** Done: loaded and not in error, nothing open, not flagged, nothing pending, and it has items or the case is settled. */
export function nodeComplete(node: OutlineNode, props: Pick<CaseOutlineProps, 'loaded' | 'status' | 'settled'>): boolean {
  return (
    props.loaded &&
    props.status !== 'loading' &&
    props.status !== 'error' &&
    !node.flagged &&
    node.remaining === 0 &&
    !node.hasPendingDraft &&
    (node.total > 0 || props.settled)
  );
}

function Glyph({ node, active, props }: { node: OutlineNode; active: boolean; props: CaseOutlineProps }) {
  let glyph = '○';
  let colour = 'text-foreground-muted';
  if (node.flagged) [glyph, colour] = ['!', 'text-error-600'];
  else if (node.remaining > 0 || node.hasPendingDraft) [glyph, colour] = ['●', 'text-foreground-secondary'];
  else if (nodeComplete(node, props)) [glyph, colour] = ['✓', 'text-success-600'];
  return (
    <span
      aria-hidden="true"
      className={mergeClassNames('inline-block w-4 shrink-0 text-center font-semibold', active ? 'text-accent-ink' : colour)}
    >
      {glyph}
    </span>
  );
}

const holdsStep = (node: OutlineNode, stepId: string | null) =>
  !!stepId && (node.id === stepId || !!node.children?.some((c) => c.id === stepId));

/** Which node starts expanded when the representative has not said otherwise. */
function defaultExpanded(nodes: readonly OutlineNode[]): string | null {
  const withChildren = nodes.filter((n) => n.children?.length);
  return (withChildren.find((n) => n.remaining > 0 || n.flagged) ?? withChildren[0] ?? nodes[0])?.id ?? null;
}

function LeftPill({ props }: { props: CaseOutlineProps }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const menuRef = useRef<HTMLDivElement>(null);
  const left = props.left ?? props.todo.length;
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (!menuRef.current?.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && setOpen(false);
    document.addEventListener('mousedown', onDown);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onDown);
      document.removeEventListener('keydown', onKey);
    };
  }, [open]);

  const pill = 'rounded-full border border-border px-2 py-0.5 text-[11px] font-semibold';
  if (props.status === 'loading') return null;
  if (props.status === 'nothing_to_generate') return <span className={pill}>{t('caseOutline.nothingToGenerate')}</span>;
  if (props.status === 'syncing' && (props.isSaving || !props.loaded))
    return <span className={pill}>{props.isSaving ? t('caseOutline.saving') : t('caseOutline.checking')}</span>;
  if (left > 0 && props.todo.length > 0) {
    return (
      <div className="relative" ref={menuRef}>
        <button
          type="button"
          className={mergeClassNames(pill, 'bg-warning-bg text-warning-600')}
          aria-expanded={open}
          onClick={() => setOpen((o) => !o)}
        >
          {t('caseOutline.itemsLeft', { count: left })} ▾
        </button>
        {open && (
          <div
            role="menu"
            aria-label={t('caseOutline.remainingIssues')}
            className="absolute left-0 z-20 mt-1 w-72 rounded-md border border-border bg-background-elevated p-1 shadow-floating"
          >
            <div className="px-2 py-1 text-xs font-semibold uppercase text-foreground-muted">{t('caseOutline.remainingIssues')}</div>
            <div className="max-h-80 overflow-y-auto">
              {props.todo.map((entry) => (
                <button
                  key={entry.key}
                  type="button"
                  role="menuitem"
                  className="block w-full rounded px-2 py-1.5 text-left text-sm hover:bg-background-hover"
                  onClick={() => {
                    setOpen(false);
                    entry.onOpen();
                  }}
                >
                  <span className="block text-foreground-primary">{entry.label}</span>
                  {entry.where && <span className="block text-xs text-foreground-secondary">{entry.where}</span>}
                </button>
              ))}
            </div>
          </div>
        )}
      </div>
    );
  }
  if (left > 0)
    return <span className={mergeClassNames(pill, 'bg-warning-bg text-warning-600')}>{t('caseOutline.itemsLeft', { count: left })}</span>;
  if (props.settled) return <span className={mergeClassNames(pill, 'bg-success-bg text-success-600')}>{t('caseOutline.allDone')} ✓</span>;
  return null;
}

export function CaseOutline(props: CaseOutlineProps) {
  const { t } = useTranslation();
  const { nodes, activeStepId, onSelect } = props;
  const [given, setGiven] = useState<Record<string, boolean>>({});
  const fallback = defaultExpanded(nodes);
  const expanded = (node: OutlineNode) => holdsStep(node, activeStepId) || (given[node.id] ?? node.id === fallback);
  const withheld = props.status === 'loading' || props.status === 'error';
  const statusText =
    props.status === 'loading'
      ? t('caseOutline.checking')
      : props.status === 'error'
        ? t('caseOutline.cannotRefresh')
        : t('caseOutline.ready', { percent: props.percent });

  return (
    <nav aria-label={props.title} className="flex h-full flex-col gap-3 text-sm">
      <div className="grid gap-1">
        <div className="line-clamp-2 font-semibold text-foreground-primary" title={props.title}>
          {props.title}
        </div>
        {props.subtitle && <div className="truncate text-xs text-foreground-secondary">{props.subtitle}</div>}
        <Link to="/applications" className="text-xs text-accent-ink hover:underline">
          {t('caseOutline.switchCase')}
        </Link>
      </div>
      <div className="grid gap-1.5">
        <div
          role="progressbar"
          aria-label={statusText}
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={withheld ? undefined : props.percent}
          className="h-1.5 overflow-hidden rounded-full bg-background-muted"
        >
          <div className="h-full bg-accent-500 transition-[width]" style={{ width: `${withheld ? 0 : props.percent}%` }} />
        </div>
        <div className="flex flex-wrap items-center justify-between gap-2">
          <span className="text-xs text-foreground-secondary">{statusText}</span>
          <LeftPill props={props} />
        </div>
      </div>

      <ol className="grid gap-0.5">
        {nodes.map((node) => {
          const open = expanded(node);
          const holds = holdsStep(node, activeStepId);
          const firstStep = node.children?.[0]?.id ?? node.id;
          const sub = [node.subtitle, node.status].filter(Boolean).join(' · ');
          return (
            <li key={node.id}>
              <div className={mergeClassNames('flex items-start gap-1 rounded-md px-1 py-1', holds && 'bg-accent-50')}>
                <button
                  type="button"
                  className="flex min-w-0 grow items-start gap-1.5 text-left"
                  aria-current={node.id === activeStepId ? 'step' : undefined}
                  onClick={() => {
                    setGiven((g) => ({ ...g, [node.id]: true }));
                    onSelect(firstStep);
                  }}
                >
                  <Glyph node={node} active={holds} props={props} />
                  <span className="min-w-0">
                    <span className={mergeClassNames('block truncate', (holds || node.remaining > 0) && 'font-semibold')}>
                      {node.title}
                    </span>
                    {sub && <span className="block truncate text-xs text-foreground-secondary">{sub}</span>}
                  </span>
                </button>
                {!!node.children?.length && (
                  <button
                    type="button"
                    className="rounded p-0.5 text-foreground-muted hover:bg-background-hover"
                    aria-label={open ? t('caseOutline.collapse', { title: node.title }) : t('caseOutline.expand', { title: node.title })}
                    aria-expanded={open}
                    onClick={() => setGiven((g) => ({ ...g, [node.id]: !open }))}
                  >
                    {open ? <ChevronDown className="size-4" aria-hidden="true" /> : <ChevronRight className="size-4" aria-hidden="true" />}
                  </button>
                )}
              </div>
              {open && !!node.children?.length && (
                <ol className="ml-5 grid gap-0.5 border-l border-border pl-2">
                  {node.children.map((child, i) => {
                    const prev = node.children![i - 1];
                    const divider = child.isCaseDeclaration && prev && !prev.isCaseDeclaration;
                    return (
                      <li key={child.id} className={divider ? 'mt-1 border-t border-border pt-1' : undefined}>
                        <button
                          type="button"
                          className={mergeClassNames(
                            'flex w-full items-center gap-1.5 rounded px-1 py-0.5 text-left hover:bg-background-hover',
                            child.id === activeStepId && 'bg-accent-50 font-semibold',
                          )}
                          aria-current={child.id === activeStepId ? 'step' : undefined}
                          onClick={() => onSelect(child.id)}
                        >
                          <Glyph node={child} active={child.id === activeStepId} props={props} />
                          <span className="min-w-0 grow truncate">{child.title}</span>
                          {child.remaining > 0 && <span className="text-xs text-foreground-secondary">{child.remaining}</span>}
                        </button>
                      </li>
                    );
                  })}
                </ol>
              )}
            </li>
          );
        })}
      </ol>

      <div className="mt-auto">
        <Button className="w-full" variant={activeStepId === REVIEW_STEP ? 'primary' : 'secondary'} onClick={() => onSelect(REVIEW_STEP)}>
          {t('caseOutline.reviewGenerate')}
        </Button>
      </div>
    </nav>
  );
}

/** The outline as one select, for windows narrower than 820 px. */
export function CaseOutlineSelect(props: Pick<CaseOutlineProps, 'nodes' | 'activeStepId' | 'onSelect' | 'todo' | 'left'>) {
  const { t } = useTranslation();
  const left = props.left ?? props.todo.length;
  return (
    <div className="flex items-center gap-2">
      <label htmlFor="case-outline-select" className="sr-only">
        {t('caseOutline.participants')}
      </label>
      <select
        id="case-outline-select"
        aria-label={t('caseOutline.participants')}
        className={selectClassNames('grow')}
        value={props.activeStepId ?? REVIEW_STEP}
        onChange={(e) => props.onSelect(e.target.value)}
      >
        {props.nodes.map((node) =>
          node.children?.length ? (
            <optgroup key={node.id} label={node.title}>
              {node.children.map((c) => (
                <option key={c.id} value={c.id}>
                  {c.title}
                </option>
              ))}
            </optgroup>
          ) : (
            <option key={node.id} value={node.id}>
              {node.title}
            </option>
          ),
        )}
        <option value={REVIEW_STEP}>{t('caseOutline.reviewGenerate')}</option>
      </select>
      {left > 0 && (
        <span className="whitespace-nowrap rounded-full border border-border px-2 py-0.5 text-[11px] font-semibold">
          {t('caseOutline.leftCount', { count: left })}
        </span>
      )}
    </div>
  );
}
