"""Drives the real pavon7-gui window under a fresh Xvfb through WebKitWebDriver (stdlib only).

Use it from a test script that CTest runs inside the simulated token stack (see
tests/webview/CMakeLists.txt: pavon7_add_webview_test(<name> <script.py>)). The environment
gives the paths: PAVON7_GUI (the program), PAVON7_SIM and PAVON7_SIM_CONTROL (the token
simulator and its control socket, set by tests/pcsc/harness.sh).

    import unittest
    from webview import GuiStack

    class PageTest(unittest.TestCase):
        def test_readers(self):
            with GuiStack() as stack, stack.session() as page:
                ok, value = page.invoke("readers")           # the injected bridge, from inside
                self.assertTrue(ok)
                page.click(page.find("#readers"))
                page.wait_for("return document.querySelector('#log').textContent !== ''")
                stack.sim("remove")                          # take the token off the reader

    if __name__ == "__main__":
        unittest.main()

GuiStack(dark=False, reduced_motion=False, mock_camera=False, extra_env=None) starts one Xvfb
(-displayfd), an empty temporary HOME and a WebKitWebDriver on a free port; each
stack.session(args=["--automation"]) starts the program once (a session costs seconds: group
checks). The program runs with WEBKIT_DISABLE_DMABUF_RENDERER=1; `dark` and `reduced_motion`
set the GTK preferences that make prefers-color-scheme: dark and prefers-reduced-motion match;
`mock_camera` gives the page a fake camera (honoured only under --automation). `extra_env` adds
variables to the program's environment.

Session: execute(script, *args), execute_async(script, *args) (the callback is the last
argument), invoke(command, args=None, headers=None, raw=None) -> (ok, value or error text),
wait_for(script), find(css), find_all(css), click(el), send_keys(el, text), text(el),
attribute(el, name), property(el, name), window_rect(), set_window_rect(width, height),
screenshot() -> PNG bytes, title(), url(), navigate(url), set_timeouts(...), close_window(),
app_pids(). GuiStack: sim(*args) (e.g. sim("state") -> the token state as JSON), pcscd_signal(sig) (SIGSTOP
stalls the PC/SC service, SIGCONT resumes it), service_reachable(bool) (an outage and its end),
window_titles() (native titles from xwininfo), window_property(title, name) (xprop), home (the temporary HOME), app_pids(),
web_processes() (the program's WebKit web processes), qr_search_program() (the picture search
program beside it), qr_search_processes() (its search processes running now), files_under_home(),
driver_output() (the program's stderr comes out there), sanitizer_reports(). Leaving the `with` block fails the test when the
program wrote any ASan/UBSan report (they go to files, not to the driver's output).
`with PeakGrowth(stack) as growth:` measures the peak resident growth meanwhile, in MiB, of the
program (growth.program) and of its WebKit processes together (growth.webkit).
"""

import base64
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"

# The run's invoke key, as a script in the page can take it (what guards the bridge is the
# page's origin and its policy, not the key's secrecy): lets tests and benchmarks send calls
# the bridge never would.
TAKE_INVOKE_KEY = """
    const done = arguments[0];
    const original = Headers.prototype.set;
    let key = null;
    Headers.prototype.set = function (name, value) {
        if (String(name).toLowerCase() === 'x-pavon7-invoke-key') key = value;
        return original.call(this, name, value);
    };
    window.__PAVON7__.invoke('set_trace', {enabled: false})
        .finally(() => { Headers.prototype.set = original; done(key); });
"""

# An async script: waits until the page logs a failure, and gives its text.
WAIT_FOR_FAILURE = """
    const done = arguments[0];
    const look = () => {
        const line = document.querySelector('#log li.err');
        if (line) done(line.textContent); else setTimeout(look, 20);
    };
    look();
"""


class WebDriverError(Exception):
    def __init__(self, error, message):
        super().__init__(f"{error}: {message}")
        self.error = error
        self.message = message


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _children(pid):
    """Every descendant process of pid (from /proc)."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rfind(")") + 2:].split()[1])
        parents.setdefault(ppid, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in parents.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def _exe(pid):
    try:
        return os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return None


def kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


class PeakGrowth:
    """Peak resident growth, in MiB, of the program and (summed) of its WebKit processes."""

    def __init__(self, stack):
        app = stack.app_pids()[0]
        self.app = app
        self.pids = [app] + sorted(_children(app))

    def __enter__(self):
        self.before = {pid: kib(pid, "VmRSS") for pid in self.pids}
        for pid in self.pids:
            with open(f"/proc/{pid}/clear_refs", "w") as f:
                f.write("5")  # resets VmHWM to the current size
        return self

    def __exit__(self, *exc):
        growth = {pid: (kib(pid, "VmHWM") - self.before[pid]) / 1024 for pid in self.pids}
        self.program = growth[self.app]
        self.webkit = sum(v for pid, v in growth.items() if pid != self.app)


def _stop(process, timeout=5):
    if process is None or process.poll() is not None:
        return
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class Session:
    def __init__(self, stack, session_id):
        self.stack = stack
        self.id = session_id

    # --- plain W3C commands ---------------------------------------------------------------
    def command(self, method, path, body=None):
        return self.stack.request(method, f"/session/{self.id}{path}", body)

    def execute(self, script, *args):
        return self.command("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self.command("POST", "/execute/async", {"script": script, "args": list(args)})

    def set_timeouts(self, script=None, page_load=None, implicit=None):
        body = {}
        if script is not None:
            body["script"] = script
        if page_load is not None:
            body["pageLoad"] = page_load
        if implicit is not None:
            body["implicit"] = implicit
        return self.command("POST", "/timeouts", body)

    def find(self, css):
        return self.command("POST", "/element", {"using": "css selector", "value": css})

    def find_all(self, css):
        return self.command("POST", "/elements", {"using": "css selector", "value": css})

    def click(self, element):
        return self.command("POST", f"/element/{element[ELEMENT_KEY]}/click", {})

    def send_keys(self, element, text):
        return self.command("POST", f"/element/{element[ELEMENT_KEY]}/value", {"text": text})

    def text(self, element):
        return self.command("GET", f"/element/{element[ELEMENT_KEY]}/text")

    def attribute(self, element, name):
        return self.command("GET", f"/element/{element[ELEMENT_KEY]}/attribute/{name}")

    def property(self, element, name):
        return self.command("GET", f"/element/{element[ELEMENT_KEY]}/property/{name}")

    def window_rect(self):
        return self.command("GET", "/window/rect")

    def set_window_rect(self, width, height):
        return self.command("POST", "/window/rect", {"width": width, "height": height})

    def screenshot(self):
        return base64.b64decode(self.command("GET", "/screenshot"))

    def title(self):
        return self.command("GET", "/title")

    def url(self):
        return self.command("GET", "/url")

    def navigate(self, url):
        return self.command("POST", "/url", {"url": url})

    def close_window(self):
        return self.command("DELETE", "/window")

    # --- helpers --------------------------------------------------------------------------
    def invoke(self, command, args=None, headers=None, raw=None):
        """Calls the page's injected invoke from inside the page. `raw` (bytes) goes as the
        body in place of args. Returns (True, value) or (False, the rejection as it came)."""
        script = """
            const [command, args, headers, raw, done] = arguments;
            const bytes = raw === null ? null : Uint8Array.from(atob(raw), c => c.charCodeAt(0));
            const call = bytes === null
                ? window.__PAVON7__.invoke(command, args === null ? undefined : args,
                                           headers === null ? undefined : {headers})
                : window.__PAVON7__.invoke(command, bytes, headers === null ? undefined : {headers});
            call.then(value => done({ok: true, value}),
                      error => done({ok: false, value: error, type: typeof error}));
        """
        encoded = None if raw is None else base64.b64encode(raw).decode()
        result = self.execute_async(script, command, args, headers, encoded)
        return result["ok"], result["value"]

    def wait_for(self, script, *args, timeout=60.0, interval=0.1):
        """Polls a script until it returns a true value; returns that value. The timeout only
        catches a hang: far above what a loaded machine and the sanitizers cost."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                value = self.execute(script, *args)
            except WebDriverError as error:
                # A poll that meets the page as it unloads (a reload under way) is asked again.
                if error.error != "no such frame":
                    raise
                value = None
            if value:
                return value
            if time.monotonic() > deadline:
                raise TimeoutError(f"condition not met within {timeout} s: {script}")
            time.sleep(interval)

    def app_pids(self):
        return self.stack.app_pids()

    def delete(self):
        if self.id is not None:
            try:
                self.stack.request("DELETE", f"/session/{self.id}")
            except (WebDriverError, OSError):
                pass
            self.id = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.delete()


class GuiStack:
    def __init__(self, gui=None, dark=False, reduced_motion=False, mock_camera=False,
                 extra_env=None):
        self.gui = os.path.abspath(gui or os.environ["PAVON7_GUI"])
        self.dark = dark
        self.reduced_motion = reduced_motion
        self.mock_camera = mock_camera
        self.extra_env = extra_env or {}
        self.work = None
        self.xvfb = None
        self.driver = None
        self.port = None
        self.env = None
        self.sanitizer_dir = None
        self.driver_log = None

    # --- start and stop -------------------------------------------------------------------
    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self._stop()
            raise
        return self

    def __exit__(self, exc_type, exc, tb):
        reports = self.sanitizer_reports() if self.work else ""
        self._stop()
        if reports and exc_type is None:
            raise AssertionError("sanitizer reports of the program:\n" + reports)

    def sanitizer_reports(self):
        """What ASan/UBSan reported in the program so far (empty in the plain build)."""
        texts = []
        for name in sorted(os.listdir(self.sanitizer_dir)) if self.sanitizer_dir else []:
            with open(os.path.join(self.sanitizer_dir, name), errors="replace") as f:
                texts.append(f.read())
        # UBSan beside ASan ignores log_path and reports on stderr, the driver's output.
        output = self.driver_output() if self.driver_log is not None else ""
        at = output.find(": runtime error: ")
        if at >= 0:
            texts.append(output[output.rfind("\n", 0, at) + 1:])
        return "\n".join(texts)

    def _start(self):
        self.work = tempfile.mkdtemp(prefix="pavon7-webview-")
        self.home = os.path.join(self.work, "home")
        config = os.path.join(self.work, "config")
        runtime = os.path.join(self.work, "runtime")
        for d in (self.home, os.path.join(config, "gtk-3.0"), runtime):
            os.makedirs(d, mode=0o700)
        settings = ["[Settings]"]
        if self.dark:
            settings.append("gtk-application-prefer-dark-theme=1")
        if self.reduced_motion:
            settings.append("gtk-enable-animations=0")
        with open(os.path.join(config, "gtk-3.0", "settings.ini"), "w") as f:
            f.write("\n".join(settings) + "\n")

        # Now and then a server started beside others in parallel tests gives up before it
        # has a display; a new one then starts fine.
        for _ in range(3):
            read_fd, write_fd = os.pipe()
            with open(os.path.join(self.work, "xvfb.log"), "ab") as log:
                self.xvfb = subprocess.Popen(
                    ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1200x24",
                     "-nolisten", "tcp", "-noreset"],
                    pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=log)
            os.close(write_fd)
            with os.fdopen(read_fd) as r:
                display = r.readline().strip()
            if display:
                break
            _stop(self.xvfb)
        if not display:
            raise RuntimeError("Xvfb did not start")

        env = {k: v for k, v in os.environ.items()
               if k in ("PATH", "LANG", "LC_ALL", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS",
                        "PAVON7_SIM", "PAVON7_SIM_CONTROL", "PCSCLITE_CSOCK_NAME")}
        env.update({
            "DISPLAY": f":{display}",
            "HOME": self.home,
            "XDG_CONFIG_HOME": config,
            "XDG_RUNTIME_DIR": runtime,
            "WEBKIT_DISABLE_DMABUF_RENDERER": "1",
            "NO_AT_BRIDGE": "1",
        })
        # Sanitizer reports of the program go to files here (its stderr is the driver's).
        self.sanitizer_dir = os.path.join(self.work, "sanitizer")
        os.makedirs(self.sanitizer_dir)
        for var in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
            if var in env:
                env[var] += f":log_path={self.sanitizer_dir}/{var.split('_')[0].lower()}"
        if self.mock_camera:
            env["PAVON7_TEST_MOCK_CAPTURE"] = "1"
        env.update(self.extra_env)
        self.env = env

        self.port = _free_port()
        self.driver_log = open(os.path.join(self.work, "driver.log"), "wb")
        self.driver = subprocess.Popen(
            ["WebKitWebDriver", f"--port={self.port}"], env=env,
            stdout=self.driver_log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 120  # a hang limit
        while True:
            try:
                self.request("GET", "/status")
                break
            except OSError:
                if self.driver.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError("WebKitWebDriver did not start")
                time.sleep(0.05)

    def _stop(self):
        if self.driver is not None:
            pids = self.app_pids()
            _stop(self.driver)
            for pid in pids:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            self.driver_log.close()
        _stop(self.xvfb)
        if self.work is not None:
            if os.environ.get("PAVON7_WEBVIEW_KEEP"):
                print(f"webview: kept {self.work}")
            else:
                shutil.rmtree(self.work, ignore_errors=True)

    # --- the driver -----------------------------------------------------------------------
    # Above the page scripts' own limit (page_support: 600 s), so their error is what shows.
    def request(self, method, path, body=None, timeout=660):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data,
                                     method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as response:
                payload = json.loads(response.read() or b"{}")
        except urllib.error.HTTPError as e:
            payload = json.loads(e.read() or b"{}")
            value = payload.get("value", {})
            raise WebDriverError(value.get("error", str(e.code)), value.get("message", "")) from None
        return payload.get("value")

    def session(self, args=("--automation",), timeout=120):
        capabilities = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": self.gui, "args": list(args)}}}}
        value = self.request("POST", "/session", capabilities, timeout=timeout)
        return Session(self, value["sessionId"])

    def driver_output(self):
        self.driver_log.flush()
        with open(os.path.join(self.work, "driver.log"), "rb") as f:
            return f.read().decode(errors="replace")

    # --- the machine around it ------------------------------------------------------------
    def app_pids(self):
        """Processes of the program started by the driver (not its WebKit helpers)."""
        if self.driver is None:
            return []
        return [pid for pid in _children(self.driver.pid) if _exe(pid) == self.gui]

    def qr_search_program(self):
        """The picture search program beside the program, which it starts for each search."""
        return os.path.join(os.path.dirname(self.gui), "pavon7-qr-search")

    def qr_search_processes(self):
        """The program's picture search processes running now."""
        program = self.qr_search_program()
        return [pid for app in self.app_pids() for pid in _children(app) if _exe(pid) == program]

    def web_processes(self):
        """The program's WebKit web processes (those that run the page)."""
        found = []
        for app in self.app_pids():
            for pid in _children(app):
                try:
                    with open(f"/proc/{pid}/comm") as f:
                        if f.read().strip() == "WebKitWebProces":  # the kernel keeps 15 chars
                            found.append(pid)
                except OSError:
                    pass
        return found

    def window_titles(self):
        """Titles of the top-level X windows, as the window manager would show them."""
        # The walk fails when a window goes away while it is walked (a viewer starting, a
        # dialog closing): then it is walked again.
        for _ in range(20):
            done = subprocess.run(["xwininfo", "-root", "-tree"], env=self.env,
                                  capture_output=True, text=True)
            if done.returncode == 0:
                break
            time.sleep(0.05)
        else:
            done.check_returncode()
        out = done.stdout
        titles = []
        for line in out.splitlines():
            line = line.strip()
            start = line.find(' "')
            if line.startswith("0x") and start > 0:
                end = line.find('": ', start + 2)
                if end > 0:
                    titles.append(line[start + 2:end])
        return titles

    def window_property(self, title, name):
        """A property of the top-level window with this title, as xprop prints it."""
        return subprocess.run(["xprop", "-len", "4000000", "-name", title, name], env=self.env, capture_output=True,
                              text=True, check=True).stdout

    def sim(self, *args):
        """Sends a control command to the token simulator: remove, insert, press0, state [N]."""
        out = subprocess.run(
            [os.environ["PAVON7_SIM"], "--control", os.environ["PAVON7_SIM_CONTROL"], "--send",
             *[str(a) for a in args]],
            capture_output=True, text=True, check=True).stdout
        return out

    def pcscd_signal(self, sig):
        """Signals the stack's pcscd: SIGSTOP stalls the service (every PC/SC call waits),
        SIGCONT lets it go on."""
        os.kill(int(os.environ["PAVON7_PCSCD_PID"]), sig)

    def service_reachable(self, reachable):
        """Takes the stack's pcscd socket away (False) or puts it back (True). Meanwhile programs
        find no service running, as in an outage, while the daemon keeps its readers and cards."""
        socket_path = "/run/pcscd/pcscd.comm"
        if reachable:
            os.rename(socket_path + ".away", socket_path)
        else:
            os.rename(socket_path, socket_path + ".away")

    def files_under_home(self):
        found = []
        for root, dirs, files in os.walk(self.home):
            found += [os.path.join(root, n) for n in dirs + files]
        return found
