// The element builder of a function window's module: one element with its
// attributes, text and children. The server's words go in as text, never
// as HTML.

/**
 * @param {string} tag
 * @param {Record<string, any>|null} [attrs] "text" sets the text, "on"
 *     maps event names to listeners, null and false leave an attribute out
 * @param {...any} children elements, texts or lists of them
 * @returns {HTMLElement}
 */
function el(tag, attrs, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attrs ?? {})) {
    if (value === null || value === undefined || value === false) continue;
    if (name === 'text') node.textContent = String(value);
    else if (name === 'on') for (const [event, fn] of Object.entries(value)) node.addEventListener(event, fn);
    else if (value === true) node.setAttribute(name, '');
    else node.setAttribute(name, String(value));
  }
  for (const child of children.flat(Infinity)) {
    if (child === null || child === undefined || child === false) continue;
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return node;
}
