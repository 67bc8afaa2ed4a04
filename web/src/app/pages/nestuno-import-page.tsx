import { NestunoImportPage } from '../../records';

export default NestunoImportPage;
