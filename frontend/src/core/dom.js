// Small DOM helpers. Values from files or the backend go in as text, never as markup.

export function show(el, on = true) {
  if (el) el.classList.toggle('hidden', !on);
}

export function setText(el, text) {
  if (el) el.textContent = text == null ? '' : String(text);
}

// el('div', { class: 'a b', text: 'x', title: 't', dataset: { path } }, [children])
export function el(tag, props = {}, children = []) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (value == null) continue;
    if (key === 'class') node.className = value;
    else if (key === 'text') node.textContent = String(value);
    else if (key === 'dataset') Object.assign(node.dataset, value);
    else node.setAttribute(key, String(value));
  }
  for (const child of children) if (child != null) node.append(child);
  return node;
}

// A fresh copy of a <template>'s content.
export function cloneTemplate(id, doc = document) {
  const tpl = doc.getElementById(id);
  if (!tpl) throw new Error(`缺少模板 ${id}`);
  return tpl.content.cloneNode(true);
}

// The error text of a rejected call: the error's message, else the value as text.
export function errorText(err) {
  if (err && typeof err === 'object' && 'message' in err) return String(err.message);
  return String(err);
}
