"""Expected looks of the page, checked against what page_style_probe.js measures in the webview."""

import json
import math
import pathlib

PROBE = (pathlib.Path(__file__).parent / "page_style_probe.js").read_text()

LIGHT = {
    "--paper": "#E8ECF1", "--surface": "#FFFFFF", "--ink": "#1D2433", "--muted": "#586174",
    "--line": "#D2D8E1", "--field": "#F5F7FA", "--accent": "#C21F5B", "--accent-ink": "#FFFFFF",
    "--accent-soft": "#F8E3EB", "--danger": "#A8361A", "--ok": "#2B7148", "--shell": "#D9DEE6",
    "--shell-edge": "#BFC6D1", "--lcd": "#AFB9A3", "--lcd-ink": "#1B2216",
    "--lcd-ghost": "rgba(27, 34, 22, 0.08)", "--focus": "#2F6FD6", "--bubbles-opacity": "",
}
DARK = dict(LIGHT, **{
    "--paper": "#14181F", "--surface": "#1C212B", "--ink": "#E3E7ED", "--muted": "#98A1B0",
    "--line": "#2F3643", "--field": "#232935", "--accent": "#E4487F", "--accent-ink": "#1A0910",
    "--accent-soft": "#3A1B27", "--danger": "#E0684A", "--ok": "#5DBE85", "--shell": "#2A303B",
    "--shell-edge": "#3A4250", "--focus": "#7FA8F0", "--bubbles-opacity": ".07",
})

# The picture's rectangles in pixels of the 344 x 540 art: keys by profile number, power key, display.
COLS = [11.3, 39.2, 67.4]
ROWS = [30.0, 45.7, 61.5]
KEY_POS = {7: (0, 0), 8: (1, 0), 9: (2, 0), 4: (0, 1), 5: (1, 1), 6: (2, 1), 1: (0, 2), 2: (1, 2), 3: (2, 2)}


def _pct(left, top, width, height):
    return [left * 3.44, top * 5.40, width * 3.44, height * 5.40]


KEYS = [_pct(11.3, 77.0, 33.4, 13.3)] + [
    _pct(COLS[KEY_POS[i][0]], ROWS[KEY_POS[i][1]], 21.7, 13.0) for i in range(1, 10)]
POWER = _pct(50.9, 77.0, 38.4, 13.4)
LCD = _pct(10.9, 11.2, 78.5, 12.4)


def probe(session, part):
    """Runs one part of the probe in the page and returns its measurements."""
    return json.loads(session.execute(PROBE, part))


def rgb(colour):
    """'#RRGGBB' or 'rgba(r, g, b, a)' as the webview's computed text."""
    if colour.startswith("#"):
        r, g, b = (int(colour[i:i + 2], 16) for i in (1, 3, 5))
        return f"rgb({r}, {g}, {b})"
    return colour


def _luma(p):
    return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]


def _distance(a, b):
    return math.dist(a[:3], b[:3])


class PageStyleChecks:
    """Mixin for a unittest.TestCase: assertion groups over probe results."""

    def check_look(self, look, dark):
        palette = DARK if dark else LIGHT
        self.assertEqual(look["colorScheme"], "dark" if dark else "light")
        for name, value in palette.items():
            self.assertEqual(look["palette"][name].lower(), value.lower(), name)
        for what, (value, prop) in look["used"].items():
            self.assertEqual(value, rgb(palette[prop]), what)
        art = look["bubbles"]
        self.assertEqual(float(art["opacity"]), 0.07 if dark else 1.0)
        self.assertIn("hero-bubbles-white.png", art["image"])
        self.assertEqual((art["position"], art["pointer"], art["repeat"]), ("fixed", "none", "no-repeat"))
        self.assertEqual((art["right"], art["bottom"]), ("-60px", "-80px"))
        self.assertEqual(look["bubblesSize"], [1361, 919])
        self.assertTrue(look["body"]["family"].startswith("Barlow"))
        self.assertEqual((look["body"]["size"], look["body"]["weight"]), ("15px", "400"))
        for face, states in look["fonts"].items():
            self.assertEqual(states, ["loaded"], face)
        self.assertEqual(look["families"]["tab"][1], "500")
        self.assertEqual(look["families"]["legend"], "600")
        self.assertTrue(look["families"]["code"].startswith("DSEG7"))
        self.assertTrue(look["families"]["top"].startswith("DSEG14"))
        for mono in ("log", "seed"):
            self.assertTrue(look["families"][mono].startswith("ui-monospace"), mono)

    def check_layout(self, lay, art_width):
        vw, vh = lay["vw"], lay["vh"]
        boxes = lay["boxes"]
        self.assertEqual(boxes["topbar"]["y"], 0)
        self.assertAlmostEqual(boxes["log"]["y"] + boxes["log"]["h"], vh, delta=0.5)
        self.assertAlmostEqual(boxes["layout"]["y"], boxes["topbar"]["h"], delta=0.5)
        self.assertAlmostEqual(boxes["side"]["w"], 286, delta=0.5)
        self.assertAlmostEqual(boxes["work"]["x"], 286, delta=0.5)
        self.assertAlmostEqual(boxes["work"]["w"], vw - 286, delta=0.5)
        self.assertEqual(lay["overflow"], {"layout": "hidden", "work": "auto"})
        self.assertEqual(lay["side"]["overflowY"], "auto")
        # The picture box follows the window height and stays centred in the side column.
        art = boxes["art"]
        self.assertAlmostEqual(art["w"], art_width, delta=0.6)
        self.assertAlmostEqual(art["h"], art["w"] * 540 / 344, delta=0.6)
        side_centre = lay["side"]["clientLeft"] + lay["side"]["clientWidth"] / 2
        self.assertAlmostEqual(art["x"] + art["w"] / 2, side_centre, delta=1)
        self.assertAlmostEqual(lay["imgBox"]["w"], art["w"], delta=0.5)
        self.assertEqual(lay["imgSelect"], "none")
        self.assertFalse(lay["imgDraggable"])
        # Overlay on the picture's own rectangles (in pixels of the art).
        self.assertEqual(lay["picSize"], [344, 540])
        self.assertEqual(len(lay["keys"]), 10)
        for i, (got, want) in enumerate(zip(lay["keys"], KEYS)):
            for g, w in zip(got, want):
                self.assertAlmostEqual(g, w, delta=1.5, msg=f"device key {i}: {got} vs {want}")
        for name, got, want in (("power", lay["power"], POWER), ("lcd", lay["lcd"], LCD)):
            for g, w in zip(got, want):
                self.assertAlmostEqual(g, w, delta=1.5, msg=f"{name}: {got} vs {want}")
        self.assertEqual(lay["lcdHidden"], "none", "hidden wins over the display's grid")
        self.assertEqual(lay["lcdShown"], "grid")
        code, ghost = lay["lcdCells"]
        self.assertGreater(code["w"], 0)
        self.assertAlmostEqual(code["x"] + code["w"], ghost["x"] + ghost["w"], delta=0.5)
        self.assertAlmostEqual(code["y"] + code["h"] / 2, ghost["y"] + ghost["h"] / 2, delta=0.5)
        scroll = lay["sideScroll"]
        self.assertGreater(scroll["scrolled"], 0, "the side column scrolls on its own")
        self.assertEqual(scroll["topbar"], 0)
        self.assertAlmostEqual(scroll["width"], 286, delta=0.5)
        self.assertAlmostEqual(scroll["logBottom"], vh, delta=0.5)
        # The art has a key, the power key and the display window under each overlay rectangle:
        # every sample just inside differs clearly from every sample just outside.
        self.assertEqual(lay["cornerAlpha"], 0)
        for name, s in lay["samples"].items():
            for inside in s["inside"]:
                self.assertEqual(inside[3], 255, name)
                for outside in s["outside"]:
                    if name.startswith("key"):
                        self.assertGreater(_luma(inside), _luma(outside) + 8, f"{name}: {inside} vs {outside}")
                    else:
                        self.assertGreater(_distance(inside, outside), 60, f"{name}: {inside} vs {outside}")
        # One row of ten keypad keys at this width.
        self.assertEqual(len(set(lay["keypadTops"])), 1)

    def check_hooks(self, hooks, dark):
        palette = DARK if dark else LIGHT
        for what, value in hooks.items():
            if isinstance(value, list) and len(value) == 2 and isinstance(value[1], str) and value[1].startswith("--"):
                self.assertEqual(value[0], rgb(palette[value[1]]), what)
        for tab in ("program", "device", "reset"):
            height, offset = hooks[f"tab {tab} underline"]
            self.assertEqual(height, "2px")
            self.assertEqual(offset, -1, "the underline lies over the tab bar's rule")
        self.assertEqual(hooks["status border width"], "4px")
        self.assertEqual(hooks["status hidden display"], "none")
        self.assertEqual((hooks["pill none dot"], hooks["pill card dot"]), ("0.55", "1"))
        self.assertEqual(hooks["off"], {"body": "0.4", "pointer": "none", "legend": "1", "legendPointer": "auto"})
        self.assertEqual(hooks["titleHint"], {"plain": "none", "bad": "block"})
        self.assertEqual(hooks["keypadDot"], ["6px", "5px", "5px", "50%"])
        w, h = hooks["keypadSize"]
        self.assertTrue(34 <= w <= 46, w)
        self.assertAlmostEqual(h, w * 0.8, delta=0.5)
        self.assertEqual(hooks["devPressed"],
                         "rgb(255, 255, 255) 0px 0px 0px 2px, rgba(194, 31, 91, 0.65) 0px 0px 0px 4px")
        self.assertEqual(hooks["devDot"], ["rgb(124, 224, 163)", "6px", "4px", "4px"])
        self.assertEqual(hooks["devPlain"], ["none", "rgba(0, 0, 0, 0)", "0px", "pointer"])
        self.assertEqual(hooks["segDefault"], "26px")
        self.assertEqual(hooks["segSet"], ["17px", "17px"])
        self.assertEqual(hooks["disabled"], {
            "btn": ["0.45", "not-allowed"], "iconBtn": ["0.4", "not-allowed"], "input": ["0.55", "auto"]})

    def check_motion(self, motion, reduced):
        self.assertEqual(motion["reduced"], reduced)
        self.assertEqual(motion["pulseStill"], "none")
        if reduced:
            for name in ("pulse", "spinner", "flash"):
                self.assertEqual(motion[name]["name"], "none", name)
            for name in ("switchTrack", "switchKnob", "bar"):
                self.assertEqual(motion[name][0], "0s", name)
            return
        self.assertEqual(motion["pulse"], {"name": "power-pulse", "duration": "2.4s", "count": "infinite",
                                           "timing": "ease-in-out"})
        self.assertEqual(motion["pulseMiddle"],
                         ["rgb(255, 255, 255) 0px 0px 0px 3px, rgba(255, 255, 255, 0.55) 0px 0px 18px 6px"])
        self.assertEqual(motion["spinner"], {"name": "spin", "duration": "0.8s", "count": "infinite",
                                             "timing": "linear"})
        self.assertEqual(motion["flash"], {"name": "lcd-flash", "duration": "0.9s", "count": "1",
                                           "timing": "ease-out"})
        self.assertEqual(motion["switchTrack"], ["0.15s", "background-color"])
        self.assertEqual(motion["switchKnob"], ["0.15s", "transform"])
        self.assertEqual(motion["bar"], ["1s", "width", "linear"])

    def check_breakpoints(self, below_900, below_860):
        # Below 900 px the device settings stack; the keypad stays one row until 860 px.
        self.assertLess(below_900["vw"], 900)
        self.assertGreaterEqual(below_900["vw"], 860)
        self.assertEqual(len({c[0] for c in below_900["cols"]}), 1, "one column of device settings")
        self.assertEqual(len({k[1] for k in below_900["keys"]}), 1, "one row of keys")
        self.assertLess(below_860["vw"], 860)
        tops = sorted({k[1] for k in below_860["keys"]})
        self.assertEqual(len(tops), 2, "two rows of keys")
        for row in tops:
            keys = [k for k in below_860["keys"] if k[1] == row]
            self.assertEqual(len(keys), 5)
            self.assertTrue(all(k[2] == 46 for k in keys), keys)
