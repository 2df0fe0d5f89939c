import { itemLine } from "./lib/items.js";

const answer = await fetch("data.json");
const data = await answer.json();
document.getElementById("greeting").textContent = data.greeting;
const list = document.getElementById("items");
for (const item of data.items) {
  const li = document.createElement("li");
  li.textContent = itemLine(item);
  list.append(li);
}
document.body.dataset.ready = "yes";
