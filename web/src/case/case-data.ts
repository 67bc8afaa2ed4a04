// The data layer's case reads under the names the case pages use; the replies are typed by the
// shared contract.
export {
  useApplication as useCase,
  useApplications as useCaseList,
  useRequirements as useCaseRequirements,
  useTemplates as useCaseTemplates,
} from '../core/data/applications';
