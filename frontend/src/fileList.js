// The library listing. A plain list for now; the full table replaces it.
export function renderFileList({ elements, state }, doc = document) {
  const list = elements.fileList;
  if (!list) return;
  list.replaceChildren();
  if (!state.files.length) {
    const empty = doc.createElement('li');
    empty.className = 'file-list-empty';
    empty.textContent = '暂无发票文件，点击“导入发票”或将文件拖入窗口';
    list.appendChild(empty);
  }
  for (const file of state.files) {
    const li = doc.createElement('li');
    li.className = 'file-item';
    li.dataset.path = file.path;
    const name = doc.createElement('span');
    name.className = 'file-name';
    name.textContent = file.subDir ? `${file.subDir}/${file.name}` : file.name;
    const size = doc.createElement('span');
    size.className = 'file-size';
    size.textContent = file.sizeText || '';
    const time = doc.createElement('span');
    time.className = 'file-time';
    time.textContent = file.modTime || '';
    li.append(name, size, time);
    list.appendChild(li);
  }
  if (elements.listFooter) elements.listFooter.textContent = `共 ${state.files.length} 个文件`;
}
