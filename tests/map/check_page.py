"""`geoidbatch grids --map FILE.html` gives one page that works in a real browser.

Two small grids (the first with a NaN node and a node beyond +-99.999 on its edge) and
three named positions (one in each grid, one outside both) are mapped; headless Chromium
opens the page from its file in a 1400 x 900 window, and the test checks that the map
fills the window, that every grid and position is there, that hovering a position shows
its tooltip and clicking it its line, that hovering the shading shows N as
`geoidbatch heights` gives it at the coordinates the page names, and the node under the
cursor of the first shown grid in priority, that a grid's checkbox hides it, and that the
console holds no error.

usage: check_page.py GEOIDBATCH [SCREENSHOT.png]
Exits 77 (skipped) where Chromium, its driver or Selenium is not installed.
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile

try:
    from selenium import webdriver
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
except ImportError:
    print("skipped: python3-selenium is not installed")
    sys.exit(77)

BROWSER = shutil.which("chromium")
DRIVER = shutil.which("chromedriver")
if BROWSER is None or DRIVER is None:
    print("skipped: chromium or chromium-driver is not installed")
    sys.exit(77)

program = sys.argv[1]
screenshot = sys.argv[2] if len(sys.argv) > 2 else None


def write_grid(path, south, west, spacing, rows, columns, nodes):
    with open(path, "wb") as grid:
        grid.write(struct.pack("<4d3i", south, west, spacing, spacing, rows, columns, 0))
        grid.write(struct.pack(f"<{rows * columns}f", *nodes))


def fine_node(row, column):
    """The first grid's node, rows and columns from 1 at the south-west corner."""
    if (row, column) == (2, 2):
        return float("nan")
    if (row, column) == (8, 8):
        return 150.0
    return row * 10 + column


POINTS = "name,lat,lon\nInside fine,4.5,14.5\nInside wide,6,20\nNowhere,9,6\n"

failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)


def start_browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = BROWSER
    for argument in ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     f"--user-data-dir={profile}", "--window-size=1400,900"]:
        options.add_argument(argument)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service(executable_path=DRIVER), options=options)


def hover_at(browser, lat, lon):
    """Moves the mouse over (lat, lon) of the map and returns the panel's node text."""
    x, y = browser.execute_script("""
        const f = JSON.parse(document.getElementById("map-data").textContent).frame;
        const svg = document.querySelector("#picture svg");
        const p = svg.createSVGPoint();
        p.x = f.left + (arguments[1] - f.west) / (f.east - f.west) * f.width;
        p.y = f.top + (f.north - arguments[0]) / (f.north - f.south) * f.height;
        const q = p.matrixTransform(svg.getScreenCTM());
        const box = svg.getBoundingClientRect();
        return [q.x - (box.left + box.width / 2), q.y - (box.top + box.height / 2)];""", lat, lon)
    svg = browser.find_element(By.CSS_SELECTOR, "#picture svg")
    ActionChains(browser).move_to_element_with_offset(svg, round(x), round(y)).perform()
    return browser.find_element(By.ID, "node").text


def heights_gives(grids, text):
    """N as `geoidbatch heights` writes it at the coordinates that the page's readout
    `text` names ("... as heights gives it at\\nLAT, LON\\n...")."""
    at = text.split("as heights gives it at\n")[1].split("\n")[0]
    lat, lon = at.split(", ")
    arguments = [program, "heights", "--only", "--report"] + [a for g in grids for a in ("--grid", g)]
    done = subprocess.run(arguments, input=f"{lat} {lon}\n", capture_output=True, text=True)
    expect(done.returncode in (0, 1), f"heights at {lat} {lon}: {done.stderr}")
    value, grid, status = done.stdout.split()
    return value, os.path.basename(grid), status


with tempfile.TemporaryDirectory() as work:
    fine = os.path.join(work, "fine.bin")
    wide = os.path.join(work, "wide.bin")
    write_grid(fine, 0.0, 10.0, 1.0, 8, 8, [fine_node(r, c) for r in range(1, 9) for c in range(1, 9)])
    write_grid(wide, 0.0, 5.0, 2.0, 6, 11, [7.5] * 66)
    points = os.path.join(work, "points.csv")
    with open(points, "w") as text:
        text.write(POINTS)
    page = os.path.join(work, "map.html")
    subprocess.run([program, "grids", "--grid", fine, "--grid", wide, "--map", page, "--points", points,
                    "-c", "lat,lon", "--labels"], check=True, stdout=subprocess.DEVNULL)
    browser = start_browser(os.path.join(work, "profile"))
    try:
        browser.get("file://" + page)
        # The map fills the window beside the panel: all its height or all its width.
        svg_box, content, window = browser.execute_script("""
            const svg = document.querySelector("#picture svg"), box = svg.getBoundingClientRect();
            const view = svg.viewBox.baseVal, m = svg.getScreenCTM();
            return [[box.width, box.height], [view.width * m.a, view.height * m.d], [innerWidth, innerHeight]];""")
        panel = browser.find_element(By.ID, "panel").rect
        expect(abs(svg_box[1] - window[1]) <= 2 and abs(svg_box[0] + panel["width"] - window[0]) <= 2,
               f"the picture takes the window beside the panel: {svg_box} in {window}, panel {panel}")
        expect(abs(content[0] - svg_box[0]) <= 2 or abs(content[1] - svg_box[1]) <= 2,
               f"the map fills the picture's width or height: {content} in {svg_box}")
        shading = browser.find_elements(By.CSS_SELECTOR, "#shading g.grid")
        expect(sorted(g.get_attribute("data-name") for g in shading) == ["fine.bin", "wide.bin"], "both grids shaded")
        toggles = [label.text for label in browser.find_elements(By.CSS_SELECTOR, "#grids label")]
        expect(toggles == ["\u25a0 1 fine.bin", "\u25a0 2 wide.bin"], f"grid toggles in priority order: {toggles}")
        expect(len(browser.find_elements(By.CSS_SELECTOR, "#edge-fit rect")) > 0, "the edge-fit strip")

        marks = browser.find_elements(By.CSS_SELECTOR, "#points .point, #points .no-value")
        expect(len(marks) == 3, f"three positions drawn, not {len(marks)}")
        for mark in marks:
            title = mark.find_element(By.TAG_NAME, "title").get_attribute("textContent")
            ActionChains(browser).move_to_element(mark).perform()
            expect(browser.find_element(By.ID, "point").text == title, f"hover shows the tooltip {title!r}")
            mark.click()
            line = mark.get_attribute("data-line")
            expected = f"line {line}: {POINTS.splitlines()[int(line) - 1]}"
            expect(browser.find_element(By.ID, "line").text == expected, f"click shows {expected!r}")
        labels = [t.text for t in browser.find_elements(By.CSS_SELECTOR, "#labels text")]
        expect(sorted(labels) == ["Inside fine", "Inside wide", "Nowhere"], f"labels {labels}")

        # Node (row 4, column 4) of fine.bin lies at 3N 13E; wide.bin's shows once fine.bin is hidden.
        served = browser.find_elements(By.CSS_SELECTOR, "#points circle.point")
        expect(len(served) == 2, "two positions served")
        node = hover_at(browser, 3.0, 13.0)
        expect(node == "1 fine.bin: node row 4, column 4 = 44.000 m", f"hover on the shading shows {node!r}")
        # Beside the node, N at the cursor as heights gives it, at the coordinates named.
        for lat, lon in [(3.0, 13.0), (5.5, 14.5), (5.37, 15.61), (5.0, 20.0), (8.5, 24.0), (9.0, 6.0)]:
            hover_at(browser, lat, lon)
            height = browser.find_element(By.ID, "height").text
            value, grid, status = heights_gives([fine, wide], height)
            said = f"N {value} m" if value != "nan" else f"no value ({status})"
            if grid != "-":
                said += f", from {1 if grid == 'fine.bin' else 2} {grid}"
            expect(height.startswith(said + "\nas heights gives it at\n"), f"at {lat}, {lon}: {height!r}, not {said!r}")
        expect(hover_at(browser, 1.0, 11.0).endswith("= NaN"), "hover on a NaN node says NaN")
        browser.find_element(By.CSS_SELECTOR, "#grids input[data-index='0']").click()
        expect(not browser.find_element(By.CSS_SELECTOR, "#shading g.grid[data-index='0']").is_displayed(),
               "a grid's checkbox hides its shading")
        node = hover_at(browser, 3.0, 13.0)
        expect(node.startswith("2 wide.bin:") and node.endswith("= 7.500 m"), f"the next grid under it: {node!r}")

        errors = [entry["message"] for entry in browser.get_log("browser") if entry["level"] == "SEVERE"]
        expect(not errors, f"no console error: {errors}")
        if screenshot:
            browser.find_element(By.CSS_SELECTOR, "#grids input[data-index='0']").click()
            browser.save_screenshot(screenshot)
    finally:
        browser.quit()

if failures:
    sys.exit("page lacks: " + "; ".join(failures))
print("page: grids, positions, tooltips, lines, node values and toggles work in Chromium")
