// Adds a family member: someone already in People or a new person by name, and how they are
// related. A retry with the same names reuses the person created before.
import { useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { useFactTypes, usePersonBundle } from '../../core/data/records';
import { useAddRelationship } from '../api/record-writes';
import { showFailureToast } from '../../core/reporting/failure-notice';
import { Button } from '../../design/button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../../design/dialog';
import { useDiscardGuard } from '../../design/discard-guard';
import { bundleDisplayName } from '../../design/display-names';
import { Input } from '../../design/input';
import { Label } from '../../design/label';
import { localizedLabel } from '../../i18n/i18n';
import type { FactField, FactTypeDescriptor } from '../form-engine/types';
import { buildFactValues } from '../form-engine/values';
import { FactFieldsForm, useFactFieldsModel } from '../fields/fact-fields-form';
import { ChoiceGroup } from '../fields/choice-group';
import { PersonPicker } from '../choosers/person-picker';
import {
  narrowDescriptor,
  personRefField,
  relationshipKindLabel,
  requireEndWhileCurrentPartner,
  type NewRowRule,
  type RelationshipBundle,
} from '../rules/relationships';
import { usePersonNameLookup } from '../rules/name-lookups';

export interface AddFamilyMemberSheetProps {
  personId: string;
  descriptor?: FactTypeDescriptor | null;
  onClose: () => void;
  onSaved?: (factId: string) => void;
  presentation?: 'sheet' | 'dialog';
  /** The label of the place in a case (instead of the fact type's name). */
  place?: string | null;
  newRow?: NewRowRule | null;
  onSkip?: () => void;
}

export function AddFamilyMemberSheet({
  personId,
  descriptor: given,
  onClose,
  onSaved,
  presentation = 'sheet',
  place,
  newRow,
  onSkip,
}: AddFamilyMemberSheetProps) {
  const { t, i18n } = useTranslation();
  const factTypes = useFactTypes();
  const bundle = usePersonBundle(personId);
  const base = given ?? ((factTypes.data as FactTypeDescriptor[] | undefined) ?? []).find((d) => d.fact_type === 'relationship') ?? null;
  const [who, setWho] = useState<'existing' | 'new'>('existing');
  const [other, setOther] = useState('');
  const [family, setFamily] = useState('');
  const [given_, setGiven] = useState('');
  const [showErrors, setShowErrors] = useState(false);
  const [whoMissing, setWhoMissing] = useState(false);
  const created = useRef<{ names: string; id: string } | null>(null);
  const add = useAddRelationship(personId);

  const descriptor = useMemo(() => {
    if (!base) return null;
    return requireEndWhileCurrentPartner(
      narrowDescriptor(base, newRow),
      bundle.data as RelationshipBundle | undefined,
      null,
      who === 'existing' ? other : null,
    );
  }, [base, newRow, bundle.data, who, other]);
  const refKey = personRefField(descriptor)?.key ?? 'other_person_id';
  const fields = useMemo<FactField[]>(() => (descriptor?.create ?? []).filter((f) => f.refers_to !== 'person'), [descriptor]);
  const model = useFactFieldsModel(descriptor ?? { fact_type: 'relationship' }, fields, {
    ...(newRow?.values as Record<string, string> | undefined),
  });
  const holderName = bundle.data ? bundleDisplayName(bundle.data as Parameters<typeof bundleDisplayName>[0]) : '—';
  const names = usePersonNameLookup(who === 'existing' && other ? [other] : []);
  const otherName = who === 'existing' ? names.get(other) : [given_.trim(), family.trim()].filter(Boolean).join(' ') || null;
  const kindLabel = relationshipKindLabel(t, descriptor, holderName, otherName).kind;
  const shownFields = useMemo(
    () => fields.map((f) => (f.key === 'kind' && kindLabel ? { ...f, display_name: { en: kindLabel, zh: kindLabel } } : f)),
    [fields, kindLabel],
  );
  const dirty = model.dirty || !!other || !!family.trim() || !!given_.trim();
  const guard = useDiscardGuard(dirty && !add.isPending, onClose);

  const save = async () => {
    if (!descriptor || add.isPending) return;
    const chosen = who === 'existing' ? !!other : !!(family.trim() || given_.trim());
    setWhoMissing(!chosen);
    setShowErrors(true);
    if (!chosen || !model.validation.valid) return;
    const values = buildFactValues({ ...descriptor, create: fields }, model.values);
    const names = JSON.stringify([family.trim(), given_.trim()]);
    const reuse = created.current && created.current.names === names ? created.current.id : null;
    try {
      const reply = (await add.mutateAsync({
        values,
        personKey: refKey,
        other:
          who === 'existing'
            ? { personId: other }
            : reuse
              ? { personId: reuse }
              : {
                  create: { family_name: family.trim() || null, given_name: given_.trim() || null },
                  onCreated: (id) => (created.current = { names, id }),
                },
      })) as { fact_id?: string };
      toast.success(t('persons.detail.saved'));
      onSaved?.(reply?.fact_id ?? '');
      onClose();
    } catch (error) {
      showFailureToast(t, error, 'save');
    }
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      void save();
    }
  };

  const typeName = place || (descriptor ? localizedLabel(descriptor.display_name, i18n.language) : '') || 'relationship';
  return (
    <>
      <Dialog open onOpenChange={guard.onOpenChange}>
        <DialogContent className={presentation === 'sheet' ? 'sm:max-w-2xl' : undefined} onKeyDown={onKeyDown}>
          <DialogHeader>
            <DialogTitle>{t('records.sheet.title', { name: holderName, type: typeName })}</DialogTitle>
            <DialogDescription>{t('persons.family.addHint')}</DialogDescription>
          </DialogHeader>
          <ChoiceGroup
            ariaLabel={t('persons.family.addHint')}
            value={who}
            onChange={(value) => setWho(value as 'existing' | 'new')}
            options={[
              { value: 'existing', label: t('persons.family.existing') },
              { value: 'new', label: t('persons.family.createNew') },
            ]}
          />
          {who === 'existing' ? (
            <PersonPicker ariaLabel={t('persons.family.existing')} value={other} onChange={setOther} exclude={personId} />
          ) : (
            <div className="grid grid-cols-1 gap-3 sm:grid-cols-2">
              <div className="flex flex-col gap-1">
                <Label htmlFor="family-member-family">{t('persons.familyName')}</Label>
                <Input id="family-member-family" value={family} onChange={(e) => setFamily(e.target.value)} autoComplete="off" />
              </div>
              <div className="flex flex-col gap-1">
                <Label htmlFor="family-member-given">{t('persons.givenName')}</Label>
                <Input id="family-member-given" value={given_} onChange={(e) => setGiven(e.target.value)} autoComplete="off" />
              </div>
            </div>
          )}
          {whoMissing && (
            <p className="text-xs text-error-600" role="alert">
              {t('form.required')}
            </p>
          )}
          {descriptor && (
            <FactFieldsForm
              descriptor={descriptor}
              fields={shownFields}
              values={model.values}
              onChange={model.handleChange}
              validation={model.validation}
              showErrors={showErrors}
              onDateValidity={model.setDateValidity}
              isNewRow
            />
          )}
          <DialogFooter>
            {onSkip && (
              <Button type="button" variant="ghost" onClick={onSkip}>
                {t('applications.skip')}
              </Button>
            )}
            <Button type="button" variant="secondary" onClick={() => guard.onOpenChange(false)}>
              {t('common.cancel')}
            </Button>
            <Button type="button" loading={add.isPending} onClick={() => void save()}>
              {t('common.save')}
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
      {guard.question}
    </>
  );
}
