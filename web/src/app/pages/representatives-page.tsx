import { RepresentativesPage } from '../../records';

export default RepresentativesPage;
