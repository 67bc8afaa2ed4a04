// Applies the saved skin and colour theme before the first paint (a file of its own: the page's
// policy admits no inline script).
(function () {
  var root = document.documentElement;
  try {
    var skin = localStorage.getItem('quillet-ui-skin');
    if (skin === 'ledger' || skin === 'slate' || skin === 'porcelain') root.setAttribute('data-skin', skin);
    var theme = localStorage.getItem('ui-theme');
    if (theme !== 'light' && theme !== 'dark' && theme !== 'system') theme = 'system';
    var dark = theme === 'dark' || (theme === 'system' && window.matchMedia('(prefers-color-scheme: dark)').matches);
    root.setAttribute('data-theme', dark ? 'dark' : 'light');
  } catch (e) {
    /* storage unavailable: keep the page's defaults */
  }
})();
