// The data layer's case hooks with the shapes the case pages read.
import { useApplication, useApplications, useRequirements, useTemplates } from '../core/data/applications';
import type { CaseDetail, CaseSummary, CaseTemplate, Requirements } from './case-types';

type Typed<Q extends { data: unknown }, T> = Omit<Q, 'data'> & { data: T | undefined };
const typed = <Q extends { data: unknown }, T>(query: Q) => query as unknown as Typed<Q, T>;

export const useCaseTemplates = () => typed<ReturnType<typeof useTemplates>, CaseTemplate[]>(useTemplates());
export const useCaseList = () => typed<ReturnType<typeof useApplications>, CaseSummary[]>(useApplications());
export const useCase = (id: string | null | undefined) => typed<ReturnType<typeof useApplication>, CaseDetail>(useApplication(id));
export const useCaseRequirements = (id: string | null | undefined) =>
  typed<ReturnType<typeof useRequirements>, Requirements>(useRequirements(id));
