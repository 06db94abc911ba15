// Printing of a report artifact: through the desktop host's print, which
// takes a whole HTML document and its orientation, else through the
// report preview frame's own print.

/**
 * @typedef {{index?: number, name?: string, type?: string, preview?: boolean}} Artifact
 * @typedef {{print?: (request: {html: string, landscape: boolean}) => unknown}} PrintHost
 */

/**
 * True when an artifact is an HTML document.
 * @param {Artifact|null|undefined} artifact
 */
export function htmlArtifact(artifact) {
  return /^text\/html\b/i.test(artifact?.type ?? '') || /\.html?$/i.test(artifact?.name ?? '');
}

/**
 * Prints a report: the host gets the HTML document and whether its body
 * is laid out in landscape; without a host the preview frame prints.
 * @param {HTMLIFrameElement|null} frame the loaded preview
 * @param {Artifact|null} artifact the previewed artifact
 * @param {Blob|null} blob its bytes
 * @param {PrintHost|null} host
 */
export async function printReport(frame, artifact, blob, host) {
  if (host?.print) {
    if (!htmlArtifact(artifact))
      throw new Error('Download the PDF and print it with your PDF viewer.');
    const html = blob ? await blob.text() : '';
    if (!html.trim()) throw new Error('Prepare the document before printing.');
    const body = new DOMParser().parseFromString(html, 'text/html').body;
    return host.print({html, landscape: Boolean(body?.classList.contains('report-landscape'))});
  }
  const view = frame?.contentWindow;
  if (!frame || !blob || !view) throw new Error('The report preview is not ready.');
  view.focus();
  view.print();
  return undefined;
}
