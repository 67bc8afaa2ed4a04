// What the person and employer pickers share: the searchable select over a paged record list with
// "Load more", the chosen record kept on offer while the search does not find it, and the
// new-record dialog opened from the select.
import { useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Button } from '../../design/button';
import { SearchableSelect } from '../../design/searchable-select';
import type { RawSelectOption } from '../../design/searchable-select.utils';

/** Puts the chosen record first when the options lack it: by its name once read, "…" until then. */
export function withChosenOption<Data>(
  options: RawSelectOption[],
  value: string | null | undefined,
  chosen: { data: Data | undefined; isPending: boolean },
  nameOf: (data: Data) => string,
): RawSelectOption[] {
  if (value && !options.some((o) => o.value === value)) {
    options.unshift({ value, label: chosen.data ? nameOf(chosen.data) : '…', disabled: chosen.isPending || undefined });
  }
  return options;
}

/** What every record picker takes. */
export interface RecordPickerBaseProps {
  id?: string;
  name?: string;
  value: string | null | undefined;
  onChange: (recordId: string) => void;
  disabled?: boolean;
  ariaLabel?: string;
  defaultOpen?: boolean;
}

export interface RecordSelectProps extends RecordPickerBaseProps {
  className?: string;
  options: RawSelectOption[];
  onSearchChange: (text: string) => void;
  list: { hasNextPage: boolean; isFetchingNextPage: boolean; fetchNextPage: () => Promise<unknown> };
  texts: { loadMore: string; noMatch: string; createNew: string };
  /** The new-record dialog, when the picker may create one; it hands the created (or chosen) id on. */
  createDialog?: (done: (recordId: string) => void, cancel: () => void) => ReactNode;
}

export function RecordSelect({
  id,
  name,
  ariaLabel,
  className,
  options,
  value,
  onChange,
  disabled = false,
  defaultOpen = false,
  onSearchChange,
  list,
  texts,
  createDialog,
}: RecordSelectProps) {
  const { t } = useTranslation();
  const [creating, setCreating] = useState(false);

  const footer = list.hasNextPage ? (
    <Button
      type="button"
      size="sm"
      variant="ghost"
      className="w-full"
      loading={list.isFetchingNextPage}
      onClick={() => void list.fetchNextPage()}
    >
      {texts.loadMore}
    </Button>
  ) : null;

  return (
    <>
      <SearchableSelect
        id={id}
        name={name}
        ariaLabel={ariaLabel}
        className={className}
        options={options}
        value={value ?? ''}
        onValueChange={onChange}
        disabled={disabled}
        placeholder={t('form.selectPlaceholder')}
        emptyMessage={texts.noMatch}
        onSearchChange={onSearchChange}
        footer={footer}
        defaultOpen={defaultOpen}
        onCreateNew={createDialog ? () => setCreating(true) : undefined}
        createNewLabel={texts.createNew}
      />
      {createDialog &&
        creating &&
        createDialog(
          (recordId) => {
            setCreating(false);
            onChange(recordId);
          },
          () => setCreating(false),
        )}
    </>
  );
}
