// Applies the saved skin and colour theme to the root element before the first paint. A file of
// its own, loaded as a blocking classic script: the page's policy admits no inline script. Any
// failure (no storage, no media query) leaves the page's defaults, ledger and light.
(function () {
  try {
    var root = document.documentElement;
    var skin = window.localStorage.getItem('quillet-ui-skin');
    if (skin === 'ledger' || skin === 'slate' || skin === 'porcelain') root.setAttribute('data-skin', skin);
    var theme = window.localStorage.getItem('ui-theme') || 'light';
    if (theme === 'system') {
      theme = window.matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light';
    }
    if (theme === 'light' || theme === 'dark') {
      root.classList.remove('light', 'dark');
      root.setAttribute('data-theme', theme);
      root.classList.add(theme);
    }
  } catch (e) {
    // keep the defaults
  }
})();
