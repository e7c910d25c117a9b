/*
 * Wraps an already drawn map and key into one HTML page that works on its own: a fixed stylesheet,
 * the map SVG, a side panel, a JSON block and a script. pageData writes what the script needs: the
 * frame, each shaded grid's sampled nodes, the names of the set's grids, and a lattice of N values
 * queried from the GridSet while the page is built. The script finds elements by ids and
 * attributes that the SVG drawing code emits, such as zoom, graticule-labels, scale, data-index
 * and data-x, and by the panel ids that mapPage writes, so these must stay in step.
 */
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/json_writer.h"
#include "map/map_content.h"
#include "text/fixed_point.h"

namespace geoidbatch {

namespace {

// The page's look: the picture fills the window beside the panel, as large as its shape
// allows; on a narrow window the panel goes below it.
constexpr const char* PAGE_STYLE = R"CSS(
html, body { height: 100%; }
body { margin: 0; font: 13px sans-serif; color: #202020; display: flex; flex-wrap: wrap; }
#picture { flex: 1 1 760px; min-width: 480px; height: 100vh; }
#picture svg { width: 100%; height: 100%; display: block; cursor: grab; user-select: none; }
#picture svg.dragging { cursor: grabbing; }
#zoom * { vector-effect: non-scaling-stroke; }
#panel { flex: 0 0 300px; padding: 8px 12px; border-left: 1px solid #ccc; box-sizing: border-box;
         max-height: 100vh; overflow-y: auto; }
#panel h2 { font-size: 14px; margin: 12px 0 4px; }
#panel label { display: block; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
#panel pre { white-space: pre-wrap; word-break: break-all; margin: 2px 0; font: 12px monospace; }
#panel button { margin-right: 4px; }
#panel pre#height { word-break: normal; overflow-wrap: anywhere; }
#key svg { width: 100%; height: auto; display: block; margin-top: 12px; }
.point, .no-value { cursor: pointer; }
)CSS";

// Pan and zoom of the group "zoom"; under the cursor, N as heights gives it at the nearest
// point of the page's lattice, and the node of the sampled shading; a position's tooltip
// on hover and its input line on click; grids toggled on and off.
constexpr const char* PAGE_SCRIPT = R"JS(
"use strict";
(function () {
  const data = JSON.parse(document.getElementById("map-data").textContent);
  const svg = document.querySelector("#picture svg");
  const zoom = document.getElementById("zoom");
  const frame = data.frame;
  const hidden = new Set();
  let view = { k: 1, x: 0, y: 0 };
  const text = (id, value) => { document.getElementById(id).textContent = value; };

  function svgPoint(event) {
    const p = svg.createSVGPoint();
    p.x = event.clientX; p.y = event.clientY;
    return p.matrixTransform(svg.getScreenCTM().inverse());
  }
  function mapPoint(event) {
    const p = svgPoint(event);
    return { x: (p.x - view.x) / view.k, y: (p.y - view.y) / view.k };
  }
  function apply() {
    zoom.setAttribute("transform", `translate(${view.x} ${view.y}) scale(${view.k})`);
    // Marks and names keep their size on screen.
    for (const mark of zoom.querySelectorAll("[data-x]")) {
      const x = mark.dataset.x, y = mark.dataset.y;
      mark.setAttribute("transform", `translate(${x} ${y}) scale(${1 / view.k}) translate(${-x} ${-y})`);
    }
    document.getElementById("graticule-labels").style.display = view.k === 1 ? "" : "none";
    document.getElementById("scale").style.display = view.k === 1 ? "" : "none";
  }
  function zoomAt(p, factor) {
    const k = Math.min(64, Math.max(1, view.k * factor));
    view = { k, x: p.x - (p.x - view.x) * k / view.k, y: p.y - (p.y - view.y) * k / view.k };
    if (k === 1) view = { k: 1, x: 0, y: 0 };
    apply();
  }
  svg.addEventListener("wheel", (event) => {
    event.preventDefault();
    zoomAt(svgPoint(event), event.deltaY < 0 ? 1.25 : 0.8);
  }, { passive: false });
  let drag = null;
  svg.addEventListener("mousedown", (event) => {
    drag = { p: svgPoint(event), x: view.x, y: view.y };
    svg.classList.add("dragging");
  });
  window.addEventListener("mouseup", () => { drag = null; svg.classList.remove("dragging"); });
  document.getElementById("zoom-in").onclick = () => zoomAt({ x: frame.left + frame.width / 2, y: frame.top + frame.height / 2 }, 2);
  document.getElementById("zoom-out").onclick = () => zoomAt({ x: frame.left + frame.width / 2, y: frame.top + frame.height / 2 }, 0.5);
  document.getElementById("zoom-reset").onclick = () => { view = { k: 1, x: 0, y: 0 }; apply(); };

  function degrees(value, positive, negative) {
    return `${Math.abs(value).toFixed(4)}\u00b0${value > 0 ? positive : value < 0 ? negative : ""}`;
  }
  // The sampled node of the first shown grid in priority under map point m.
  function nodeAt(m) {
    const row = Math.floor((m.y - frame.top) / data.cellHeight);
    const column = Math.floor((m.x - frame.left) / data.cellWidth);
    for (const grid of data.grids) {
      if (hidden.has(grid.index)) continue;
      const r = row - grid.firstRow, c = column - grid.firstColumn;
      if (r < 0 || c < 0 || r >= grid.nodeRows.length || c >= grid.nodeColumns.length) continue;
      if (grid.nodeRows[r] === 0 || grid.nodeColumns[c] === 0) continue;
      return { grid, row: grid.nodeRows[r], column: grid.nodeColumns[c], value: grid.values[r * grid.nodeColumns.length + c] };
    }
    return null;
  }
  // N at the lattice point nearest to map point m, with the coordinates that give it.
  const lattice = data.lattice;
  const latticeValues = lattice.values.split(",");
  function heightAt(m) {
    const clamp = (v, n) => Math.min(n - 1, Math.max(0, v));
    const r = clamp(Math.floor((m.y - frame.top) / lattice.spacing), lattice.lats.length);
    const c = clamp(Math.floor((m.x - frame.left) / lattice.spacing), lattice.lons.length);
    const at = r * lattice.lons.length + c;
    const value = latticeValues[at], grid = lattice.grids[at];
    const served = grid < 0 ? "" : `, from ${data.names[grid]}`;
    const n = /^[-0-9]/.test(value) ? `N ${value} m` : `no value (${value})`;
    return `${n}${served}\nas heights gives it at\n${lattice.lats[r]}, ${lattice.lons[c]}\n` +
      `(the point nearest the cursor of a lattice ${lattice.spacing} px apart)`;
  }
  svg.addEventListener("mousemove", (event) => {
    if (drag) {
      const p = svgPoint(event);
      view = { k: view.k, x: drag.x + p.x - drag.p.x, y: drag.y + p.y - drag.p.y };
      apply();
      return;
    }
    const m = mapPoint(event);
    if (m.x < frame.left || m.x > frame.left + frame.width || m.y < frame.top || m.y > frame.top + frame.height) {
      text("cursor", ""); text("height", ""); text("node", ""); return;
    }
    const lon = frame.west + (m.x - frame.left) / frame.width * (frame.east - frame.west);
    const lat = frame.north - (m.y - frame.top) / frame.height * (frame.north - frame.south);
    text("cursor", `${degrees(lat, "N", "S")} ${degrees(lon, "E", "W")}`);
    text("height", heightAt(m));
    const node = nodeAt(m);
    text("node", node === null ? "no grid shown here" :
      `${node.grid.priority} ${node.grid.name}: node row ${node.row}, column ${node.column} = ` +
      (node.value === null ? "NaN" : `${node.value.toFixed(3)} m`));
  });
  for (const mark of svg.querySelectorAll(".point, .no-value")) {
    mark.addEventListener("mouseenter", () => text("point", mark.querySelector("title").textContent));
    mark.addEventListener("click", () => text("line", `line ${mark.dataset.line}: ${mark.dataset.text}`));
  }
  const list = document.getElementById("grids");
  for (const grid of data.grids) {
    const label = document.createElement("label");
    const box = document.createElement("input");
    box.type = "checkbox"; box.checked = true; box.dataset.index = grid.index;
    box.onchange = () => {
      if (box.checked) hidden.delete(grid.index); else hidden.add(grid.index);
      for (const part of svg.querySelectorAll(`[data-index="${grid.index}"]`)) {
        part.style.display = box.checked ? "" : "none";
      }
    };
    const swatch = document.createElement("span");
    swatch.textContent = "\u25a0 "; swatch.style.color = grid.colour;
    label.append(box, swatch, `${grid.priority} ${grid.name}`);
    list.append(label);
  }
  apply();
})();
)JS";

// A JSON string literal of the text, with its quotes and escapes, written through JsonWriter.
std::string jsonString(const std::string& text) {
    JsonWriter writer;
    writer.value(text);
    return writer.text();
}

// A JSON array of the integers; an empty vector gives [].
std::string numberList(const std::vector<std::int64_t>& values) {
    std::string out = "[";
    for (std::size_t k = 0; k < values.size(); ++k) {
        if (k > 0) out += ',';
        out += std::to_string(values[k]);
    }
    return out + "]";
}

// NaN becomes null, which the script shows as NaN. Infinities become ±1e999, which JSON parsing
// reads as ±Infinity because the number overflows a double.
std::string valueList(const std::vector<float>& values) {
    std::string out = "[";
    for (std::size_t k = 0; k < values.size(); ++k) {
        if (k > 0) out += ',';
        out += std::isfinite(values[k]) ? shortestText(values[k])
               : std::isnan(values[k])  ? "null"
               : values[k] > 0          ? "1e999"
                                        : "-1e999";
    }
    return out + "]";
}

// Coordinates `count` steps of `step` apart from half a step after `from`, each the
// double that its text with six decimals reads as, into `values`; the texts as a JSON list.
std::string latticeAxis(double from, double step, std::size_t count, std::vector<double>& values) {
    std::string texts(1, '[');
    char text[64];
    for (std::size_t k = 0; k < count; ++k) {
        const double value = from + (static_cast<double>(k) + 0.5) * step;
        static_cast<void>(std::snprintf(text, sizeof text, "%.6f", value));
        // Reading the printed text back makes each queried double the very one the page shows, so
        // the answer shown is the one heights would give for those coordinates. With from 10 and
        // step 0.5 the values are 10.25, 10.75, and so on.
        values.push_back(std::strtod(text, nullptr));
        if (k > 0) texts += ',';
        texts += '"';
        texts += text;
        texts += '"';
    }
    return texts + "]";
}

// N over the frame at a lattice of points HEIGHT_LATTICE_SPACING pixels apart, as heights
// gives it: from the same query, at coordinates written with six decimals that read as
// the very doubles asked, with the value written as heights writes it (three decimals)
// or the name of the status where there is none, and the serving grid.
std::string heightLattice(const MapFrame& frame, const GridSet& set, bool fallThrough) {
    // At least one row and one column, and enough of them to cover the frame: a frame 805 px wide
    // at a spacing of 10 px gives 81 columns.
    const auto columns = static_cast<std::size_t>(std::max(1.0, std::ceil(frame.width / HEIGHT_LATTICE_SPACING)));
    const auto rows = static_cast<std::size_t>(std::max(1.0, std::ceil(frame.height / HEIGHT_LATTICE_SPACING)));
    std::vector<double> lat;
    std::vector<double> lon;
    const std::string latTexts =
        latticeAxis(frame.north, -HEIGHT_LATTICE_SPACING / frame.height * (frame.north - frame.south), rows, lat);
    const std::string lonTexts =
        latticeAxis(frame.west, HEIGHT_LATTICE_SPACING / frame.width * (frame.east - frame.west), columns, lon);
    // Filled row-major with rows * columns entries, which the script indexes as r * lons.length +
    // c.
    std::vector<double> values(rows * columns);
    std::vector<Status> statuses(values.size());
    std::vector<std::int32_t> grids(values.size());
    QueryOptions options;
    options.fallThrough = fallThrough;
    // One call queries the whole lattice with the page's fall-through option and fills each
    // point's value, status and grid.
    set.heightsOnLattice(lat, lon, values, statuses, grids, options);
    std::string valueTexts;
    std::string gridTexts = "[";
    // formatFixed writes into this buffer and returns the length it used, which sets how much of
    // the buffer the string takes.
    char text[FIXED_TEXT_CAPACITY + MAX_DECIMALS];
    for (std::size_t k = 0; k < values.size(); ++k) {
        if (k > 0) {
            valueTexts += ',';
            gridTexts += ',';
        }
        // Either a value with three decimals or the status's name; the script tells them apart by
        // a leading minus sign or digit.
        valueTexts += hasValue(statuses[k]) ? std::string(text, formatFixed(values[k], 3, text))
                                            : std::string(statusName(statuses[k]));
        // The serving grid's index into the names list; a negative index, which the script reads
        // as no grid, marks a point no grid serves.
        gridTexts += std::to_string(grids[k]);
    }
    // The values go out as one quoted, comma-separated string, which the script splits on commas;
    // lats, lons and grids go out as arrays.
    return "{\"spacing\":" + shortestText(HEIGHT_LATTICE_SPACING) + ",\"lats\":" + latTexts + ",\"lons\":" + lonTexts +
           ",\"values\":\"" + valueTexts + "\",\"grids\":" + gridTexts + "]}";
}

// The data the script reads: the frame, the cells of the shading, and each grid's sampled
// nodes in priority order. JSON in a script element: every '<' is written as \u003c, so
// that no text in it can end the element.
std::string pageData(const MapContent& map, const GridSet& set, bool fallThrough) {
    const MapFrame& f = map.frame;
    std::string json = "{\"frame\":{\"west\":" + shortestText(f.west) + ",\"east\":" + shortestText(f.east) +
                       ",\"south\":" + shortestText(f.south) + ",\"north\":" + shortestText(f.north) +
                       ",\"left\":" + shortestText(f.left) + ",\"top\":" + shortestText(f.top) +
                       ",\"width\":" + shortestText(f.width) + ",\"height\":" + shortestText(f.height) + "}";
    // The cell sizes let the script turn a map point into a shading row and column, from which it
    // subtracts each grid's firstRow and firstColumn.
    json += ",\"cellWidth\":" + shortestText(f.width / static_cast<double>(map.shading.cellColumns)) +
            ",\"cellHeight\":" + shortestText(f.height / static_cast<double>(map.shading.cellRows)) + ",\"grids\":[";
    for (std::size_t k = 0; k < map.shading.grids.size(); ++k) {
        const GridSamples& grid = map.shading.grids[k];
        // The priority is the index plus one, the same number the coverage labels and the legend
        // show.
        json += std::string(k > 0 ? "," : "") + "{\"index\":" + std::to_string(grid.grid) +
                ",\"priority\":" + std::to_string(grid.grid + 1) + ",\"name\":" + jsonString(map.gridNames[grid.grid]) +
                ",\"colour\":\"" + gridColour(grid.grid) + "\",\"firstRow\":" + std::to_string(grid.firstRow) +
                ",\"firstColumn\":" + std::to_string(grid.firstColumn) + ",\"nodeRows\":" + numberList(grid.nodeRows) +
                ",\"nodeColumns\":" + numberList(grid.nodeColumns) + ",\"values\":" + valueList(grid.values) + "}";
    }
    // The set's grids as the toggles name them: priority among the files inspected, and name.
    json += "],\"names\":[";
    // Each of the set's grids is named by its file name, or by its priority and name when its path
    // matches an inspected grid. The lattice's grid indices point into this list.
    const std::vector<GridReport>& served = set.grids();
    for (std::size_t k = 0; k < served.size(); ++k) {
        std::string name = displayText(served[k].path.filename().string());
        for (std::size_t g = 0; g < map.inspection.grids.size(); ++g) {
            if (map.inspection.grids[g].report.path == served[k].path) {
                name = std::to_string(g + 1) + " " + map.gridNames[g];
                break;
            }
        }
        json += std::string(k > 0 ? "," : "") + jsonString(name);
    }
    json += "],\"lattice\":" + heightLattice(map.frame, set, fallThrough) + "}";
    std::string safe;
    for (const char c : json) safe += c == '<' ? std::string("\\u003c") : std::string(1, c);
    return safe;
}

}  // namespace

// The title is escaped as markup, while svgBody and keyBody go in as given. The data block and the
// script come after every element the script looks up, because the script runs as soon as it is
// parsed and reads the data block by its id.
std::string mapPage(const MapContent& map, const std::string& svgBody, const std::string& keyBody, const GridSet& set,
                    bool fallThrough) {
    std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
    page += escapedMarkup(map.title) + "</title>\n<style>" + std::string(PAGE_STYLE) +
            "</style>\n</head>\n<body>\n<div id=\"picture\">\n" + svgBody +
            "</div>\n<div id=\"panel\">\n<div><button id=\"zoom-in\">+</button><button id=\"zoom-out\">\u2212</button>"
            "<button id=\"zoom-reset\">reset</button> wheel to zoom, drag to pan</div>\n"
            "<h2>Under the cursor</h2><pre id=\"cursor\"></pre><pre id=\"height\"></pre>"
            "<pre id=\"node\"></pre>\n"
            "<h2>Position</h2><pre id=\"point\"></pre><pre id=\"line\"></pre>\n"
            "<h2>Grids, first in priority first</h2><div id=\"grids\"></div>\n<div id=\"key\">" +
            keyBody +
            "</div>\n</div>\n"
            "<script type=\"application/json\" id=\"map-data\">" +
            pageData(map, set, fallThrough) + "</script>\n<script>" + PAGE_SCRIPT + "</script>\n</body>\n</html>\n";
    return page;
}

}  // namespace geoidbatch
