// Placeholder until the workspace shell lands: takes the documents handed
// to this window and lists them.
const bridge = globalThis.__ORVANTILE_BRIDGE__;
const app = document.getElementById('app');
const files = bridge ? await bridge.invoke('take_open_files', {}).catch(() => []) : [];
const list = document.createElement('ul');
list.id = 'launch-files';
for (const f of files) {
  const li = document.createElement('li');
  li.textContent = f;
  list.append(li);
}
app.append(list);
