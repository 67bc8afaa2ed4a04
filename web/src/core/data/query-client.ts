import { QueryClient } from '@tanstack/react-query';
import { isNotFoundError, isSessionError } from '../failures/failure';

export const READ_ATTEMPTS = 3;

/** Delay before retry n (0, 1, 2): 1 s, 2 s, 4 s, at most 30 s. */
export function retryDelay(attempt: number): number {
  return Math.min(1000 * 2 ** attempt, 30_000);
}

/** Retries a failed read up to three times, but never a not-found or a session error. */
export function shouldRetryRead(failureCount: number, error: unknown): boolean {
  if (isNotFoundError(error) || isSessionError(error)) return false;
  return failureCount < READ_ATTEMPTS;
}

/**
 * The server-state cache. Data stays fresh for 30 s, so a page opened again within that time shows
 * what it has without a read; focus does not refetch, because the shell's window gains focus often.
 */
export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: {
        retry: shouldRetryRead,
        retryDelay,
        staleTime: 30_000,
        refetchOnWindowFocus: false,
      },
      mutations: { retry: false },
    },
  });
}
