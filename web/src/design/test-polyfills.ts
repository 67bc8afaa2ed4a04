// What the accessible primitives need from a browser and jsdom lacks. Imported by the tests of
// this folder only.
if (!('ResizeObserver' in globalThis)) {
  class ResizeObserverStub {
    observe() {}
    unobserve() {}
    disconnect() {}
  }
  Object.assign(globalThis, { ResizeObserver: ResizeObserverStub });
}
if (!('PointerEvent' in globalThis)) {
  class PointerEventStub extends MouseEvent {
    pointerId: number;
    pointerType: string;
    constructor(type: string, init: PointerEventInit = {}) {
      super(type, init);
      this.pointerId = init.pointerId ?? 1;
      this.pointerType = init.pointerType ?? 'mouse';
    }
  }
  Object.assign(globalThis, { PointerEvent: PointerEventStub });
}
const elementProto = Element.prototype as unknown as Record<string, unknown>;
elementProto.scrollIntoView ??= function scrollIntoView() {};
elementProto.hasPointerCapture ??= function hasPointerCapture() {
  return false;
};
elementProto.setPointerCapture ??= function setPointerCapture() {};
elementProto.releasePointerCapture ??= function releasePointerCapture() {};
if (!window.matchMedia) {
  window.matchMedia = (query: string) =>
    ({
      matches: false,
      media: query,
      onchange: null,
      addListener() {},
      removeListener() {},
      addEventListener() {},
      removeEventListener() {},
      dispatchEvent: () => false,
    }) as MediaQueryList;
}
