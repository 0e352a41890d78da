// Stand-in page until the real interface is built: shows the brand and the version the
// native side reports, which proves the asset scheme and the bridge work.
const root = document.getElementById("root");
const heading = document.createElement("h1");
heading.textContent = "أورفيك | Orvek";
const version = document.createElement("p");
version.className = "version";
root.append(heading, version);

if (window.__ORVEK__) {
  window.__ORVEK__
    .invoke("plugin:app|version", {})
    .then((text) => { version.textContent = text; })
    .catch(() => { version.textContent = ""; });
}
