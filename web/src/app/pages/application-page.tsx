import { ApplicationPage } from '../../case';

export default ApplicationPage;
