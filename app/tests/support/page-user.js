/* A user's hands in the page, for end-to-end tests: controls are found by ARIA role and
   accessible name, and pressed, dragged and typed into with the events a pointer and a
   keyboard send. Evaluated as one line (AppHarness::evaluate joins the lines), so this
   file uses block comments only and ends every statement with a semicolon. Installs
   window.__qmUser once per page load; evaluates to true. */
(function () {
  if (window.__qmUser) return true;

  const implicitRole = function (el) {
    const tag = el.tagName;
    if (tag === "BUTTON") return "button";
    if (tag === "SELECT") return el.multiple ? "listbox" : "combobox";
    if (tag === "TEXTAREA") return "textbox";
    if (tag === "OUTPUT") return "status";
    if (tag === "UL" || tag === "OL") return "list";
    if (tag === "LI") return "listitem";
    if (tag === "A" && el.hasAttribute("href")) return "link";
    if (/^H[1-6]$/.test(tag)) return "heading";
    if (tag === "INPUT") {
      const type = (el.getAttribute("type") || "text").toLowerCase();
      return { range: "slider", number: "spinbutton", checkbox: "checkbox", radio: "radio", button: "button", color: "button" }[type] || "textbox";
    }
    return "";
  };

  const roleOf = function (el) {
    const explicit = (el.getAttribute("role") || "").trim().split(/\s+/)[0];
    return explicit || implicitRole(el);
  };

  const textOf = function (node) {
    if (node.nodeType === Node.TEXT_NODE) return node.textContent;
    if (node.nodeType !== Node.ELEMENT_NODE || node.getAttribute("aria-hidden") === "true") return "";
    if (node.hasAttribute("aria-label")) return " " + node.getAttribute("aria-label") + " ";
    let text = "";
    for (const child of node.childNodes) text += textOf(child);
    return /^(DIV|P|LI|SPAN|KBD|LABEL)$/.test(node.tagName) ? " " + text + " " : text;
  };

  const nameOf = function (el) {
    const clean = function (text) { return text.replace(/\s+/g, " ").trim(); };
    if (el.hasAttribute("aria-label")) return clean(el.getAttribute("aria-label"));
    if (el.hasAttribute("aria-labelledby"))
      return clean(el.getAttribute("aria-labelledby").split(/\s+/).map(function (id) {
        const label = document.getElementById(id);
        return label ? textOf(label) : "";
      }).join(" "));
    if (el.labels && el.labels.length > 0) return clean(Array.from(el.labels).map(textOf).join(" "));
    return clean(textOf(el));
  };

  const shown = function (el) { return el.getClientRects().length > 0 && !el.closest("[hidden]"); };

  /* A name ending in "*" matches every name that begins with the rest. */
  const matches = function (name, wanted) {
    return wanted.endsWith("*") ? name.startsWith(wanted.slice(0, -1)) : name === wanted;
  };

  const all = function (role, wanted) {
    return Array.from(document.querySelectorAll("*")).filter(function (el) {
      return roleOf(el) === role && shown(el) && (wanted === undefined || matches(nameOf(el), wanted));
    });
  };

  const one = function (role, name) {
    const found = all(role, name);
    return found.length > 0 ? found[0] : null;
  };

  const centre = function (el) {
    const box = el.getBoundingClientRect();
    return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
  };

  const pointer = function (el, type, at, extra) {
    const init = Object.assign({ bubbles: true, cancelable: true, composed: true, clientX: at.x, clientY: at.y, button: 0,
                                 buttons: type === "pointerup" || type === "mouseup" || type === "click" ? 0 : 1,
                                 pointerId: 1, pointerType: "mouse", isPrimary: true, view: window }, extra || {});
    const event = type.startsWith("pointer") ? new PointerEvent(type, init) : new MouseEvent(type, init);
    el.dispatchEvent(event);
  };

  const press = function (el, at, extra) {
    pointer(el, "pointerdown", at, extra);
    pointer(el, "mousedown", at, extra);
    if (typeof el.focus === "function") el.focus();
    pointer(el, "pointerup", at, extra);
    pointer(el, "mouseup", at, extra);
    pointer(el, "click", at, extra);
  };

  const keyOn = function (el, key, modifiers) {
    const init = Object.assign({ key: key, bubbles: true, cancelable: true, composed: true }, modifiers || {});
    const down = new KeyboardEvent("keydown", init);
    const taken = !el.dispatchEvent(down);
    el.dispatchEvent(new KeyboardEvent("keyup", init));
    return taken;
  };

  const setNativeValue = function (el, value) {
    const proto = el.tagName === "SELECT" ? HTMLSelectElement.prototype : el.tagName === "TEXTAREA" ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, "value").set.call(el, String(value));
  };

  window.__qmUser = {
    /* The names of the shown elements of a role, for messages. */
    names: function (role) { return all(role).map(nameOf); },
    count: function (role, name) { return all(role, name).length; },
    exists: function (role, name) { return one(role, name) !== null; },
    box: function (role, name) {
      const el = one(role, name);
      if (!el) return null;
      const b = el.getBoundingClientRect();
      return { x: b.left, y: b.top, w: b.width, h: b.height };
    },
    text: function (role, name) {
      const el = one(role, name);
      if (!el) return null;
      if (el.value !== undefined && el.tagName !== "BUTTON" && el.tagName !== "LI") return String(el.value);
      let text = "";
      for (const child of el.childNodes) text += textOf(child);
      return text.replace(/\s+/g, " ").trim();
    },
    /* The visible text of every matching control, one line each. */
    allText: function (role, name) {
      return all(role, name).map(function (el) { return el.textContent.replace(/\s+/g, " ").trim(); }).join("\n");
    },
    attribute: function (role, name, attribute) {
      const el = one(role, name);
      return el ? el.getAttribute(attribute) : null;
    },
    /* Whether a check box, switch or toggle is on: its checked state, or its aria-checked or aria-pressed. */
    checked: function (role, name) {
      const el = one(role, name);
      if (!el) return false;
      if (typeof el.checked === "boolean" && el instanceof HTMLInputElement) return el.checked;
      return el.getAttribute("aria-checked") === "true" || el.getAttribute("aria-pressed") === "true";
    },
    /* Presses a control with the pointer; false when there is none, or it is disabled. */
    click: function (role, name, modifiers) {
      const el = one(role, name);
      if (!el || el.disabled || el.getAttribute("aria-disabled") === "true") return false;
      press(el, centre(el), modifiers);
      return true;
    },
    /* Drags the pointer on a control from one client point to another in `steps` moves. */
    drag: function (role, name, from, to, steps, modifiers) {
      const el = one(role, name);
      if (!el) return false;
      const n = Math.max(1, steps || 8);
      pointer(el, "pointerdown", from, modifiers);
      for (let i = 1; i <= n; ++i)
        pointer(el, "pointermove", { x: from.x + (to.x - from.x) * i / n, y: from.y + (to.y - from.y) * i / n }, modifiers);
      pointer(el, "pointerup", to, modifiers);
      return true;
    },
    /* Two presses at one point of a control, then the double click they make. */
    doubleClick: function (role, name, at, modifiers) {
      const el = one(role, name);
      if (!el) return false;
      press(el, at, modifiers);
      press(el, at, Object.assign({ detail: 2 }, modifiers || {}));
      pointer(el, "dblclick", at, Object.assign({ detail: 2 }, modifiers || {}));
      return true;
    },
    /* A right-click on a control at a client point (its centre when none is given): the
       secondary button pressed and released, then the "contextmenu" event. */
    contextClick: function (role, name, at) {
      const el = one(role, name);
      if (!el) return false;
      const point = at || centre(el);
      const right = { button: 2, buttons: 2 };
      pointer(el, "pointerdown", point, right);
      pointer(el, "mousedown", point, right);
      pointer(el, "pointerup", point, { button: 2, buttons: 0 });
      pointer(el, "mouseup", point, { button: 2, buttons: 0 });
      pointer(el, "contextmenu", point, { button: 2, buttons: 0 });
      return true;
    },
    /* Moves the pointer over a control (no button held). */
    hover: function (role, name, at) {
      const el = one(role, name);
      if (!el) return false;
      /* A pointer coming onto a control passes over it before it moves on it. */
      pointer(el, "pointerover", at, { buttons: 0 });
      pointer(el, "pointermove", at, { buttons: 0 });
      return true;
    },
    /* A key typed to a control (focused first), or to whatever has the focus. */
    key: function (key, modifiers, role, name) {
      const el = role ? one(role, name) : (document.activeElement || document.body);
      if (!el) return false;
      if (role && typeof el.focus === "function") el.focus();
      keyOn(el, key, modifiers);
      return true;
    },
    /* A slider set by the hand: its value moves, then the hand lets go. */
    slide: function (role, name, value) {
      const el = one(role, name);
      if (!el) return false;
      el.focus();
      setNativeValue(el, value);
      el.dispatchEvent(new Event("input", { bubbles: true }));
      el.dispatchEvent(new Event("change", { bubbles: true }));
      pointer(el, "pointerup", centre(el));
      return true;
    },
    /* A slider held by the hand (pressed, not yet let go), moved while held, then let go:
       what a fader ridden during playback sees. */
    grab: function (role, name) {
      const el = one(role, name);
      if (!el || el.disabled) return false;
      el.focus();
      pointer(el, "pointerdown", centre(el));
      return true;
    },
    moveHeld: function (role, name, value) {
      const el = one(role, name);
      if (!el) return false;
      setNativeValue(el, value);
      el.dispatchEvent(new Event("input", { bubbles: true }));
      return true;
    },
    letGo: function (role, name) {
      const el = one(role, name);
      if (!el) return false;
      el.dispatchEvent(new Event("change", { bubbles: true }));
      pointer(el, "pointerup", centre(el));
      return true;
    },
    /* Text typed into a field, replacing what it held, then Enter (or `finish`). */
    type: function (role, name, text, finish) {
      const el = one(role, name);
      if (!el) return false;
      el.focus();
      setNativeValue(el, text);
      el.dispatchEvent(new Event("input", { bubbles: true }));
      if (finish !== null) keyOn(el, finish || "Enter");
      if (el.isConnected && document.activeElement === el && el.tagName !== "SELECT") el.blur();
      return true;
    },
    /* A value chosen in a picker (a colour): the field takes it and reports the change. */
    pick: function (role, name, value) {
      const el = one(role, name);
      if (!el || el.disabled) return false;
      el.focus();
      setNativeValue(el, value);
      el.dispatchEvent(new Event("input", { bubbles: true }));
      el.dispatchEvent(new Event("change", { bubbles: true }));
      return true;
    },
    /* A choice made in a select box by its visible text. */
    choose: function (role, name, optionText) {
      const el = one(role, name);
      if (!el) return false;
      const option = Array.from(el.options).find(function (o) { return o.textContent.trim() === optionText; });
      if (!option) return false;
      setNativeValue(el, option.value);
      el.dispatchEvent(new Event("input", { bubbles: true }));
      el.dispatchEvent(new Event("change", { bubbles: true }));
      return true;
    },
  };
  return true;
})();
