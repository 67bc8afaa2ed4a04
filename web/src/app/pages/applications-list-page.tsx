import { ApplicationsListPage } from '../../case';

export default ApplicationsListPage;
