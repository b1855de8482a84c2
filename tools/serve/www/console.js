// The phone console: one card per line kept up to date from the control's events, the common
// calls behind its buttons, the history of the calls kept, and a log of everything that went by.
"use strict";

(() => {
  const LINE_COUNT = 8;
  const LOG_LIMIT = 300;
  const KEYS_SHOWN = 16;
  // A close with this code means the service refused us: retrying would only be refused again.
  const CLOSE_POLICY = 1008;
  // A handshake the service answered with an HTTP error (a token of an earlier start gets 403)
  // reaches the page only as this code, the same as a service that is not there at all.
  const CLOSE_ABNORMAL = 1006;
  const TITLE = document.title;
  // After the last ring, a missed call is kept once the ring gap has passed (8 s unless set).
  const HISTORY_AFTER_RING_MS = 10000;
  const HISTORY_EVERY_MS = 30000;
  const DIALLABLE = /^[0-9*#]{1,64}$/;

  // The control's boxes in the words of the page's language too; the original stays first.
  const BOX_TRANSLATIONS = {
    "Flash只有在摘机状态下可用!": "Flash works only while the line is off hook.",
    "转拨只有在摘机状态下可用!": "Transfer works only while the line is off hook.",
  };

  const token = document.querySelector('meta[name="velmarik-token"]').content;
  const connection = document.getElementById("connection");
  const logList = document.getElementById("log");

  const lines = [];
  const pending = new Map();
  let socket = null;
  let nextId = 1;
  let retryMs = 1000;
  let connected = false;
  let notify = false;

  function setConnection(state, text) {
    connection.dataset.state = state;
    connection.textContent = text;
  }

  function log(kind, text) {
    const item = document.createElement("li");
    item.className = "kind-" + kind;
    const stamp = document.createElement("time");
    const now = new Date();
    stamp.dateTime = now.toISOString();
    stamp.textContent = now.toLocaleTimeString();
    item.append(stamp, text);
    logList.prepend(item);
    while (logList.children.length > LOG_LIMIT) {
      logList.lastElementChild.remove();
    }
  }

  function showNotice(text) {
    document.getElementById("notice-text").replaceChildren(...boxContent(text));
    document.getElementById("notice").hidden = false;
  }

  // As the tool counts them: Init fails with -1, GetPhoneState with 2 (no adapter), the rest
  // with 0.
  function isFailure(method, result) {
    if (method === "Init") {
      return result !== 0;
    }
    if (method === "GetPhoneState") {
      return result === 2;
    }
    return result === 0;
  }

  // The box's text as a paragraph's content: the original, and its translation where known.
  function boxContent(text) {
    const original = document.createElement("span");
    original.textContent = text;
    const translation = BOX_TRANSLATIONS[text];
    if (!translation) {
      return [original];
    }
    original.lang = "zh-CN";
    const english = document.createElement("span");
    english.lang = "en";
    english.textContent = " (" + translation + ")";
    return [original, english];
  }

  function describeCall(method, args) {
    return method + "(" + args.map((a) => JSON.stringify(a)).join(", ") + ")";
  }

  // Resolves with the answer {result, lpnumber}; rejects with the bridge's error text.
  function call(method, ...args) {
    if (!socket || socket.readyState !== WebSocket.OPEN) {
      log("error", describeCall(method, args) + ": not connected");
      return Promise.reject(new Error("not connected"));
    }
    const id = nextId++;
    socket.send(JSON.stringify({ id, call: method, args }));
    return new Promise((resolve, reject) => {
      // The line of a line method: a box shown while the call runs belongs to its card.
      pending.set(id, { method, args, resolve, reject, line: lines[args[0]] });
    });
  }

  // A call from a card's controls: its result goes to the log and to the card, a failure
  // marked as one.
  function userCall(method, ...args) {
    const card = lines[args[0]];
    const what = describeCall(method, args);
    return call(method, ...args).then(
      (answer) => {
        const failed = isFailure(method, answer.result);
        log(failed ? "error" : "call", what + " = " + answer.result + (failed ? " (failed)" : ""));
        card.showOutcome(what + " = " + answer.result + (failed ? ": failed" : ""), failed);
        return answer;
      },
      (error) => {
        log("error", what + ": " + error.message);
        card.showOutcome(what + ": " + error.message, true);
        return { result: 0 };
      });
  }

  class CLineCard {
    constructor(number) {
      this.number = number;
      this.present = false;
      this.hook = "unknown";  // on, off, held-on
      this.ringing = false;
      this.held = false;
      this.muted = false;
      this.caller = "";
      this.callerName = "";  // from the service's address books or lookup, when it has one
      this.keys = "";
      this.recording = "";  // the file of a recording this page started
      this.outcome = null;  // {text, failed, box}
      const template = document.getElementById("line-template");
      this.element = template.content.firstElementChild.cloneNode(true);
      this.element.id = "line-" + number;
      const title = this.element.querySelector(".line-title");
      title.id = "line-" + number + "-title";
      this.element.setAttribute("aria-labelledby", title.id);
      this.element.querySelector(".line-number").textContent = number;
      this.field = (name) => this.element.querySelector("." + name);
      this.wire();
      this.render();
    }

    wire() {
      const n = this.number;
      const button = (action) => this.element.querySelector('[data-action="' + action + '"]');
      button("OffHand").addEventListener("click", () => userCall("OffHand", n));
      button("OnHand").addEventListener("click", () => userCall("OnHand", n));
      button("Hold").addEventListener("click", () => {
        const on = this.held ? 0 : 1;
        userCall("Hold", n, on).then((a) => {
          if (a.result === 1) {
            this.held = on === 1;
            this.render();
          }
        });
      });
      button("Mute").addEventListener("click", () => {
        const on = this.muted ? 0 : 1;
        userCall("Mute", n, on).then((a) => {
          if (a.result === 1) {
            this.muted = on === 1;
            this.render();
          }
        });
      });
      this.onSubmit(".flash-form", (form) => userCall("Flash", n, Number(form.time.value) | 0));
      this.onSubmit(".dial-form", (form) => userCall("Dial", n, form.number.value));
      this.onSubmit(".record-form", (form) => {
        const file = form.file.value;
        userCall("StartRecordFile", n, file, Number(form.type.value)).then((a) => {
          if (a.result === 1) {
            this.recording = file;
            this.render();
          }
        });
      });
      button("StopRecord").addEventListener("click", () => {
        userCall("StopRecord", n).then((a) => {
          if (a.result === 1) {
            this.recording = "";
            this.render();
          }
        });
      });
    }

    showOutcome(text, failed) {
      // A box the call showed stays beside its result.
      const box = this.outcome && this.outcome.pendingBox ? this.outcome.pendingBox : null;
      this.outcome = { text, failed, box };
      this.render();
    }

    showBox(text) {
      this.outcome = { text: "", failed: true, box: null, pendingBox: text };
      this.render();
    }

    onSubmit(selector, action) {
      const form = this.element.querySelector(selector);
      form.addEventListener("submit", (event) => {
        event.preventDefault();
        action(form.elements);
      });
    }

    render() {
      const e = this.element;
      e.dataset.present = this.present;
      e.dataset.hook = this.hook === "off" ? "off" : "on";
      e.dataset.ring = this.ringing;
      e.dataset.hold = this.held;
      // Disconnected, the state shown is the last one known and nothing can be called.
      e.dataset.stale = !connected;
      e.querySelector(".controls").disabled = !this.present || !connected;
      this.field("presence").textContent = !connected ? (this.present ? "adapter (not connected)" : "not connected")
        : this.present ? "adapter" : "no adapter";
      this.field("recording").hidden = !this.recording;
      this.field("recording-file").textContent = this.recording;
      const outcome = this.field("outcome");
      if (!this.outcome) {
        outcome.replaceChildren();
        delete outcome.dataset.kind;
      } else {
        const parts = [];
        const box = this.outcome.box || this.outcome.pendingBox;
        if (box) {
          const boxLine = document.createElement("span");
          boxLine.className = "outcome-box";
          boxLine.append(...boxContent(box));
          parts.push(boxLine);
        }
        if (this.outcome.text) {
          const result = document.createElement("span");
          result.className = "outcome-result";
          result.textContent = this.outcome.text;
          parts.push(result);
        }
        outcome.replaceChildren(...parts);
        outcome.dataset.kind = this.outcome.failed ? "failed" : "done";
      }
      this.field("hook").textContent = {
        on: "on hook", off: "off hook", "held-on": "on hook while held", unknown: "–",
      }[this.hook];
      this.field("ring").textContent = this.ringing ? "ringing" : "–";
      this.field("hold").textContent = this.held ? "held" : "–";
      this.field("caller").textContent = callerText(this) || "–";
      this.field("keys").textContent = this.keys || "–";
      e.querySelector('[data-action="Hold"]').setAttribute("aria-pressed", this.held);
      e.querySelector('[data-action="Mute"]').setAttribute("aria-pressed", this.muted);
    }

    // GetPhoneState: 2 no adapter, 1 off hook, 0 on hook.
    refresh() {
      call("GetPhoneState", this.number).then((a) => {
        this.present = a.result !== 2;
        if (this.present) {
          this.hook = a.result === 1 ? "off" : "on";
        }
        this.render();
      }, () => {});
    }
  }

  function keyText(key) {
    return key > 32 && key < 127 ? String.fromCharCode(key) : "?";
  }

  // Each event as the tool prints it with --json: the automation names and parameters.
  const EVENTS = {
    OnDeviceDetect(line, e) {
      line.present = e.bState !== 0;
      if (line.present) {
        line.refresh();
      } else {
        line.recording = "";
        line.ringing = false;
      }
      return line.present ? "adapter plugged in" : "adapter removed";
    },
    OnPhoneStateChange(line, e) {
      line.hook = e.bState === 1 ? "off" : e.bState === 2 ? "held-on" : "on";
      if (e.bState !== 1) {
        // Hung up: the call's hold and mute went with it.
        line.held = false;
        line.muted = false;
      } else {
        line.ringing = false;
      }
      return { 0: "on hook", 1: "off hook", 2: "hold ended (on hook while held)" }[e.bState] ||
        "state " + e.bState;
    },
    OnPhoneRing(line, e) {
      const wasRinging = line.ringing;
      line.ringing = e.bState !== 0;
      if (line.ringing && !wasRinging) {
        notifyRing(line);
      }
      return line.ringing ? "ringing" : "ringing stopped";
    },
    OnIncomingPhone(line, e) {
      line.caller = e.IncomingNum || "(no number)";
      line.callerName = e.callerName || "";
      return "caller " + callerText(line);
    },
    // A name the service's lookup found after the number came: for that caller only.
    CallerName(line, e) {
      if (e.IncomingNum === line.caller && e.callerName) {
        line.callerName = e.callerName;
      }
      return "caller " + (e.callerName || "") + " (" + e.IncomingNum + ")";
    },
    OnPhoneKBDPress(line, e) {
      line.keys = (line.keys + keyText(e.Key)).slice(-KEYS_SHOWN);
      return "key " + keyText(e.Key);
    },
    OnHoldKey(line, e) {
      line.held = e.param !== 0;
      return line.held ? "held" : "back from hold";
    },
    OnMuteKey(line, e) {
      return "mute key " + e.bStatus;
    },
    OnStopLiuyan() {
      return "stop key of message recording";
    },
    // Ended by its file (the disk full, the file removed): the recording no longer runs.
    RecordingEnded(line, e) {
      line.recording = "";
      return "recording ended: " + e.reason;
    },
  };

  // The calls that serve keeps, from /calls with the page's token: newest first, a line's alone
  // when one is chosen, missed ones marked, a button to call the number back on its line.
  const history = {
    rows: document.getElementById("history-rows"),
    status: document.getElementById("history-status"),
    line: document.getElementById("history-line"),
    calls: [],
    timer: null,
  };

  function talkText(seconds) {
    return Math.floor(seconds / 60) + ":" + String(seconds % 60).padStart(2, "0");
  }

  function historyRow(record) {
    const row = document.createElement("tr");
    const missed = record.disposition === "missed";
    row.className = missed ? "missed" : "";
    const cell = (text, className) => {
      const td = document.createElement("td");
      if (className) {
        td.className = className;
      }
      td.textContent = text;
      row.append(td);
      return td;
    };
    const start = new Date(record.start);
    const when = document.createElement("time");
    when.dateTime = record.start;
    when.textContent = start.toLocaleString();
    row.append(document.createElement("td"));
    row.lastElementChild.append(when);
    cell(String(record.line));
    const inbound = record.direction === "inbound";
    cell(inbound ? "in" : "out");
    const number = inbound ? record.src : record.dst;
    const numberCell = cell(number || "unknown");
    if (record.caller_name) {
      const name = document.createElement("span");
      name.className = "name";
      name.textContent = record.caller_name;
      numberCell.append(name);
    }
    cell(record.disposition || "in progress", "result");
    cell(talkText(record.billsec));
    const recording = cell("");
    if (record.recordingfile) {
      const link = document.createElement("a");
      link.href = "/recording?token=" + encodeURIComponent(token) + "&id=" +
        encodeURIComponent(record.uniqueid);
      link.textContent = record.recordingfile.split("/").pop();
      recording.append(link);
    }
    const back = cell("");
    if (number && DIALLABLE.test(number) && record.disposition) {
      const button = document.createElement("button");
      button.type = "button";
      button.className = "call-back";
      button.textContent = "Call back";
      button.setAttribute("aria-label", "Call back " + number + " on line " + record.line);
      button.disabled = !connected || !lines[record.line] || !lines[record.line].present;
      button.addEventListener("click", () => userCall("Dial", record.line, number));
      back.append(button);
    }
    return row;
  }

  function renderHistory() {
    const chosen = history.line.value;
    const shown = history.calls.filter((record) => chosen === "" || String(record.line) === chosen)
      .slice().reverse();
    history.rows.replaceChildren(...shown.map(historyRow));
    const missed = shown.filter((record) => record.disposition === "missed").length;
    history.status.textContent = shown.length === 0 ? "No calls yet."
      : shown.length + (shown.length === 1 ? " call" : " calls") + ", " + missed + " missed";
  }

  function loadHistory() {
    return fetch("/calls?token=" + encodeURIComponent(token),
                 { cache: "no-store", credentials: "omit" })
      .then((answer) => (answer.ok ? answer.json() : Promise.reject(new Error(answer.status))))
      .then((answer) => {
        history.calls = answer.calls || [];
        renderHistory();
        if (answer.kept === false) {
          history.status.textContent = "This service keeps no calls (--calls=off).";
        } else if (answer.error) {
          history.status.textContent = "The calls cannot be read: " + answer.error;
        }
      }, () => {});
  }

  // Soon after what ends a call; a missed one only once its ring gap has passed.
  function loadHistorySoon(delayMs) {
    clearTimeout(history.timer);
    history.timer = setTimeout(loadHistory, delayMs);
  }

  function onEvent(e) {
    const line = lines[e.lAudioDeviceID];
    const apply = EVENTS[e.event];
    if (!line || !apply) {
      log("event", JSON.stringify(e));
      return;
    }
    const text = apply(line, e);
    line.render();
    updateTitle();
    log("event", "line " + line.number + ": " + text);
    if (e.event === "OnPhoneStateChange" || e.event === "OnDeviceDetect") {
      loadHistorySoon(300);
    } else if (e.event === "OnPhoneRing" && e.bState === 0) {
      loadHistorySoon(HISTORY_AFTER_RING_MS);
    }
  }

  // The caller as people want to see it: the name first, the number beside it.
  function callerText(line) {
    return line.callerName ? line.callerName + " (" + line.caller + ")" : line.caller;
  }

  // A line rings while its adapter sends rings, a second apart; the title says so from the
  // first ring on, and the last caller's number with it.
  function updateTitle() {
    const ringing = lines.filter((line) => line.ringing);
    document.title = ringing.length === 0 ? TITLE
      : "Ringing: " + ringing.map((line) => "line " + line.number +
                                   (line.caller ? " (" + callerText(line) + ")" : "")).join(", ") +
        " – " + TITLE;
  }

  function notifyRing(line) {
    if (!notify || typeof Notification === "undefined" || Notification.permission !== "granted") {
      return;
    }
    // One notice per line: a later ring replaces the one shown.
    new Notification("Line " + line.number + " is ringing", {
      body: line.caller ? "Caller " + callerText(line) : "",
      tag: "velmarik-line-" + line.number,
    });
  }

  function onMessage(message) {
    if (message.id !== undefined && pending.has(message.id)) {
      const request = pending.get(message.id);
      pending.delete(message.id);
      if (message.error !== undefined) {
        request.reject(new Error(message.error));
      } else {
        request.resolve(message);
      }
    } else if (message.event !== undefined) {
      onEvent(message);
    } else if (message.message !== undefined) {
      const text = "message box (" + message.box + (message.beep ? ", after a warning sound" : "") +
        "): " + message.message;
      // A call's boxes come before its result, and calls are carried out in order: a box that
      // comes while calls of this page wait belongs to the oldest of them.
      const first = pending.values().next().value;
      if (first && first.line) {
        log("box", "line " + first.line.number + ": " + text);
        first.line.showBox(message.message);
      } else {
        log("box", text);
        showNotice(message.message);
      }
    } else if (message.error !== undefined) {
      log("error", message.error);
    }
  }

  function setConnected(state) {
    connected = state;
    lines.forEach((line) => line.render());
    renderHistory();
  }

  function refuse() {
    setConnection("refused", "Refused: this page's token is no longer valid (the service was " +
      "started again). Open the address that velmarik serve printed.");
    log("error", "refused by the service; not trying again");
  }

  // Why the handshake failed, asked of the page's own address: 403 there is the service
  // refusing this token; no answer at all is the service being away, which is worth a retry.
  function probe() {
    return fetch(location.pathname + "?token=" + encodeURIComponent(token),
                 { cache: "no-store", credentials: "omit" })
      .then((answer) => answer.status === 403 ? "refused" : "retry", () => "retry");
  }

  function retry() {
    setConnection("closed", "Disconnected; trying again…");
    setTimeout(connect, retryMs);
    retryMs = Math.min(retryMs * 2, 10000);
  }

  function connect() {
    setConnection("connecting", "Connecting…");
    let opened = false;
    socket = new WebSocket("ws://" + location.host + "/control?token=" + encodeURIComponent(token));
    socket.addEventListener("open", () => {
      opened = true;
      retryMs = 1000;
      setConnection("open", "Connected");
      setConnected(true);
      log("info", "connected to " + location.host);
      lines.forEach((line) => line.refresh());
      loadHistory();
    });
    socket.addEventListener("message", (event) => {
      let message;
      try {
        message = JSON.parse(event.data);
      } catch (error) {
        log("error", "not JSON: " + event.data);
        return;
      }
      onMessage(message);
    });
    socket.addEventListener("close", (event) => {
      pending.forEach((request) => request.reject(new Error("connection closed")));
      pending.clear();
      setConnected(false);
      lines.forEach((line) => { line.ringing = false; });
      updateTitle();
      if (event.code === CLOSE_POLICY) {
        refuse();
        return;
      }
      if (!opened && event.code === CLOSE_ABNORMAL) {
        setConnection("connecting", "Disconnected; asking the service why…");
        probe().then((verdict) => (verdict === "refused" ? refuse() : retry()));
        return;
      }
      retry();
    });
  }

  function setUpNotify() {
    const button = document.getElementById("notify");
    if (typeof Notification === "undefined") {
      return;
    }
    button.hidden = false;
    button.addEventListener("click", () => {
      if (notify) {
        notify = false;
        button.setAttribute("aria-pressed", "false");
        return;
      }
      Notification.requestPermission().then((permission) => {
        notify = permission === "granted";
        button.setAttribute("aria-pressed", String(notify));
        if (!notify) {
          log("error", "notifications are not allowed for this page");
        }
      });
    });
  }

  const container = document.getElementById("lines");
  for (let n = 0; n < LINE_COUNT; ++n) {
    const card = new CLineCard(n);
    lines.push(card);
    container.append(card.element);
  }
  document.getElementById("log-clear").addEventListener("click", () => logList.replaceChildren());
  for (let n = 0; n < LINE_COUNT; ++n) {
    const option = document.createElement("option");
    option.value = String(n);
    option.textContent = String(n);
    history.line.append(option);
  }
  history.line.addEventListener("change", renderHistory);
  document.getElementById("history-refresh").addEventListener("click", loadHistory);
  setInterval(loadHistory, HISTORY_EVERY_MS);
  const notice = document.getElementById("notice");
  document.getElementById("notice-close").addEventListener("click", () => {
    notice.hidden = true;
  });
  document.addEventListener("keydown", (event) => {
    if (event.key === "Escape" && !notice.hidden) {
      notice.hidden = true;
    }
  });
  setUpNotify();
  connect();
})();
