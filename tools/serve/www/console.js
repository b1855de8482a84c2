// The phone console: one card per line kept up to date from the control's events, the common
// calls behind its buttons, and a log of everything that went by.
"use strict";

(() => {
  const LINE_COUNT = 8;
  const LOG_LIMIT = 300;
  const KEYS_SHOWN = 16;
  // A close with this code means the service refused us: retrying would only be refused again.
  const CLOSE_POLICY = 1008;

  const token = document.querySelector('meta[name="velmarik-token"]').content;
  const connection = document.getElementById("connection");
  const logList = document.getElementById("log");

  const lines = [];
  const pending = new Map();
  let socket = null;
  let nextId = 1;
  let retryMs = 1000;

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
    document.getElementById("notice-text").textContent = text;
    document.getElementById("notice").hidden = false;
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
      pending.set(id, { method, args, resolve, reject });
    });
  }

  // A call from a button: its result goes to the log either way.
  function userCall(method, ...args) {
    return call(method, ...args).then(
      (answer) => {
        log("call", describeCall(method, args) + " = " + answer.result);
        return answer;
      },
      (error) => {
        log("error", describeCall(method, args) + ": " + error.message);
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
      this.keys = "";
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
      button("StopRecord").addEventListener("click", () => userCall("StopRecord", n));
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
      this.onSubmit(".record-form", (form) =>
        userCall("StartRecordFile", n, form.file.value, Number(form.type.value)));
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
      e.querySelector(".controls").disabled = !this.present;
      this.field("presence").textContent = this.present ? "adapter" : "no adapter";
      this.field("hook").textContent = {
        on: "on hook", off: "off hook", "held-on": "on hook while held", unknown: "–",
      }[this.hook];
      this.field("ring").textContent = this.ringing ? "ringing" : "–";
      this.field("hold").textContent = this.held ? "held" : "–";
      this.field("caller").textContent = this.caller || "–";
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
      }
      return line.present ? "adapter plugged in" : "adapter removed";
    },
    OnPhoneStateChange(line, e) {
      line.hook = e.bState === 1 ? "off" : e.bState === 2 ? "held-on" : "on";
      if (e.bState !== 1) {
        line.held = false;
      }
      return { 0: "on hook", 1: "off hook", 2: "on hook while held" }[e.bState] ||
        "state " + e.bState;
    },
    OnPhoneRing(line, e) {
      line.ringing = e.bState !== 0;
      return line.ringing ? "ringing" : "ringing stopped";
    },
    OnIncomingPhone(line, e) {
      line.caller = e.IncomingNum || "(no number)";
      return "caller " + line.caller;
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
  };

  function onEvent(e) {
    const line = lines[e.lAudioDeviceID];
    const apply = EVENTS[e.event];
    if (!line || !apply) {
      log("event", JSON.stringify(e));
      return;
    }
    const text = apply(line, e);
    line.render();
    log("event", "line " + line.number + ": " + text);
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
      log("box", text);
      showNotice(message.message);
    } else if (message.error !== undefined) {
      log("error", message.error);
    }
  }

  function connect() {
    setConnection("connecting", "Connecting…");
    socket = new WebSocket("ws://" + location.host + "/control?token=" + encodeURIComponent(token));
    socket.addEventListener("open", () => {
      retryMs = 1000;
      setConnection("open", "Connected");
      log("info", "connected to " + location.host);
      lines.forEach((line) => line.refresh());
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
      if (event.code === CLOSE_POLICY) {
        setConnection("closed", "Refused: open the address that velmarik serve printed");
        return;
      }
      setConnection("closed", "Disconnected; trying again…");
      setTimeout(connect, retryMs);
      retryMs = Math.min(retryMs * 2, 10000);
    });
  }

  const container = document.getElementById("lines");
  for (let n = 0; n < LINE_COUNT; ++n) {
    const card = new CLineCard(n);
    lines.push(card);
    container.append(card.element);
  }
  document.getElementById("log-clear").addEventListener("click", () => logList.replaceChildren());
  document.getElementById("notice-close").addEventListener("click", () => {
    document.getElementById("notice").hidden = true;
  });
  connect();
})();
