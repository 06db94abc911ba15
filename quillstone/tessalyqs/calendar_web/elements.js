// The element helpers of the calendar window: every element of the board
// and the dialog is built here, and data reaches the page only as text.

/**
 * @param {string} tag
 * @param {Record<string, any> | null} [properties]
 * @param {...any} children
 * @returns {HTMLElement}
 */
function el(tag, properties, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(properties || {})) {
    if (value === null || value === undefined) continue;
    if (name === 'class') node.className = value;
    else if (name === 'style') node.style.cssText = value;
    else if (name === 'text') node.textContent = value;
    else if (name.startsWith('on')) node.addEventListener(name.slice(2).toLowerCase(), value);
    else if (name === 'checked' || name === 'disabled' || name === 'readOnly' ||
        name === 'selected') /** @type {any} */ (node)[name] = value;
    else node.setAttribute(name, String(value));
  }
  const add = (/** @type {any} */ child) => {
    if (child === null || child === undefined || child === false) return;
    if (Array.isArray(child)) child.forEach(add);
    else if (child instanceof Node) node.append(child);
    else node.append(document.createTextNode(String(child)));
  };
  children.forEach(add);
  return node;
}

/**
 * @param {string} text
 * @param {(event: Event) => void} action
 * @param {string} [kind]
 * @param {Record<string, any>} [properties]
 * @returns {HTMLButtonElement}
 */
function button(text, action, kind = 'secondary', properties = {}) {
  return /** @type {HTMLButtonElement} */ (el('button', {type: 'button', ...properties,
    class: `button ${kind}`, onclick: action}, text));
}
