// What the page must hold, shared by the tests in chromium and WebKitGTK.

// The fixed anchors of the page, in document order, as the modules find them.
export const PAGE_ANCHORS = [
  'DIV.frame-shell',
  'HEADER.classic-topbar',
  'SPAN.brand-mark aria-hidden=true "T"',
  'H1#brand-title "Tessaly"',
  'SPAN#file-title.file-title',
  'SPAN#user-info.user-info',
  'NAV#menubar.menubar label="Application menu"',
  'DIV#toolbar.record-toolbar.legacy-record-toolbar label="Record toolbar"',
  'MAIN#workarea.workarea',
  'SECTION#record.record-area',
  'P.empty-record "Opening application…"',
  'ASIDE#palette.function-palette label="Function keys"',
  'FOOTER.record-status',
  'SPAN#status-message role=status "Ready"',
  'SPAN.status-keyboard label="Keyboard indicators"',
  'SPAN key=NumLock',
  'SPAN key=CapsLock',
  'SPAN key=Insert',
  'SPAN#status-context.status-context',
];

/**
 * Describes every element of the page's frame in document order; runs in the
 * page (it is sent to the browser as its source text).
 */
export function pageAnchors() {
  return [...document.querySelectorAll('.frame-shell, .frame-shell *')].map((e) => {
    let d = e.tagName + (e.id ? `#${e.id}` : '') + [...e.classList].map((c) => `.${c}`).join('');
    if (e.getAttribute('aria-hidden')) d += ` aria-hidden=${e.getAttribute('aria-hidden')}`;
    if (e.getAttribute('aria-label')) d += ` label="${e.getAttribute('aria-label')}"`;
    if (e.getAttribute('role')) d += ` role=${e.getAttribute('role')}`;
    if (e.getAttribute('data-key-state')) d += ` key=${e.getAttribute('data-key-state')}`;
    if (!e.children.length && e.textContent) d += ` "${e.textContent}"`;
    return d;
  });
}
