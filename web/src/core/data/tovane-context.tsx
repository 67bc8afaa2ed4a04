import { createContext, useContext } from 'react';
import { tovaneClient, type TovaneClient } from '../services/tovane-client';

export const TovaneClientContext = createContext<TovaneClient>(tovaneClient);

/** The Tovane client every data hook uses (replaced in tests). */
export function useTovaneClient(): TovaneClient {
  return useContext(TovaneClientContext);
}
