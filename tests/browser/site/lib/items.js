// Served as .js and loaded as a module: a wrong type stops the page's script.
export function itemLine(item) {
  return `${item.name} × ${item.count}`;
}
