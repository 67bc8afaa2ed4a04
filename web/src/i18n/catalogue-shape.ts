/** The shape of a catalogue with the same keys as `T` and a text at every leaf. */
export type CatalogueShape<T> = {
  readonly [K in keyof T]: T[K] extends string ? string : CatalogueShape<T[K]>;
};
