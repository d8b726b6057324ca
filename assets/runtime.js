// The page side of a desktop window: applies the mutation batches that the
// program sends and reports the events it listens to.
//
// Text only ever reaches the page through text nodes and textContent; value,
// checked and selected are set as properties. Event-handler attributes and
// script addresses are refused, so nothing in a batch can run script.
(function () {
  "use strict";
  if (window.__qor) return;

  var handlers = window.webkit && window.webkit.messageHandlers;
  var eventChannel = handlers && handlers.qor;
  var paintChannel = handlers && handlers.qorPaint;

  var nodes = new Map();   // id -> DOM node; 0 is the body
  var ID = "__qorId";
  var listeners = "__qorListeners";
  var wantedValue = "__qorValue";
  var painted = false;

  var PROPERTIES = { value: true, checked: true, selected: true };
  var URL_ATTRIBUTES = { href: true, src: true, action: true, formaction: true, xlink_href: true };

  function node(id) {
    if (id === 0 && !nodes.has(0) && document.body) {
      document.body[ID] = 0;
      nodes.set(0, document.body);
    }
    return nodes.get(id);
  }

  function scriptUrl(value) {
    // Browsers ignore control characters and blanks before the scheme.
    var v = String(value).replace(/[\u0000-\u0020\u007f]/g, "").toLowerCase();
    return v.indexOf("javascript:") === 0 || v.indexOf("vbscript:") === 0 || v.indexOf("data:") === 0;
  }

  function flag(value) { return value !== "false"; }

  // A select takes its value only once the matching option is in it.
  function settleSelect(el) {
    while (el && el.tagName !== "SELECT") el = el.parentNode;
    if (el && wantedValue in el) el.value = el[wantedValue];
  }

  function setProperty(el, name, value) {
    if (name === "value") {
      if (el.tagName === "SELECT") el[wantedValue] = value;
      // An option without a value attribute reads its text as its value, so
      // the comparison would skip an empty value set before the text arrives.
      if (el.tagName === "OPTION") {
        el.setAttribute("value", value);
        settleSelect(el.parentNode);
      } else if (el.value !== value) el.value = value;
    } else {
      el[name] = flag(value);
    }
  }

  function clearProperty(el, name) {
    if (name === "value") {
      delete el[wantedValue];
      if (el.tagName === "OPTION") el.removeAttribute("value");
      else el.value = "";
    } else {
      el[name] = false;
    }
  }

  function send(id, event, value) {
    if (!eventChannel) return;
    eventChannel.postMessage(JSON.stringify({ node: id, event: event, value: value }));
  }

  function listen(el, id, event) {
    var own = el[listeners] || (el[listeners] = {});
    if (own[event]) return;
    // Events that bubble up from inside count for the listening node; the value
    // comes from the control the event happened on.
    own[event] = function (e) {
      var target = e.target || el;
      if (event === "keydown") {
        send(id, event, String(e.key));
      } else if (event === "change" || event === "input") {
        send(id, event, String(target.value === undefined || target.value === null ? "" : target.value));
      } else if (event === "click") {
        if (el.disabled || (target.closest && target.closest(":disabled"))) return;
        send(id, event, "");
      } else {
        send(id, event, "");
      }
    };
    el.addEventListener(event, own[event]);
  }

  function unlisten(el, event) {
    var own = el[listeners];
    if (!own || !own[event]) return;
    el.removeEventListener(event, own[event]);
    delete own[event];
  }

  function forget(el) {
    var walker = document.createTreeWalker(el, NodeFilter.SHOW_ALL);
    for (var n = walker.currentNode; n; n = walker.nextNode()) {
      if (ID in n) nodes.delete(n[ID]);
    }
  }

  function setAttr(el, name, value) {
    name = String(name);
    value = String(value);
    if (PROPERTIES[name]) return setProperty(el, name, value);
    var lower = name.toLowerCase();
    if (lower.indexOf("on") === 0) return;
    if (URL_ATTRIBUTES[lower] && scriptUrl(value)) return;
    el.setAttribute(name, value);
  }

  function register(n, id) {
    n[ID] = id;
    nodes.set(id, n);
  }

  var OPS = {
    create: function (id, tag) { register(document.createElement(String(tag)), id); },
    text: function (id, text) { register(document.createTextNode(String(text)), id); },
    attr: function (id, name, value) { setAttr(node(id), name, value); },
    unattr: function (id, name) {
      var el = node(id);
      name = String(name);
      if (PROPERTIES[name]) return clearProperty(el, name);
      el.removeAttribute(name);
    },
    set_text: function (id, text) {
      node(id).textContent = String(text);
    },
    insert: function (parent, id, before) {
      var p = node(parent), el = node(id);
      var ref = before ? node(before) : null;
      if (!p || !el || (before && !ref)) return;
      p.insertBefore(el, ref);
      settleSelect(p);
    },
    remove: function (id) {
      var el = node(id);
      if (!el || id === 0) return;
      if (el.parentNode) el.parentNode.removeChild(el);
      forget(el);
    },
    listen: function (id, event) { listen(node(id), id, String(event)); },
    unlisten: function (id, event) { unlisten(node(id), String(event)); }
  };

  // ---- reading a batch (see src/ui/desktop/page_script.hpp for the format) ----

  // The op that starts each record, and the kinds of a template's nodes: the
  // numbers that src/ui/desktop/page_ops.hpp gives the program, under the same
  // names (a test of the program holds the two equal).
  var OP = {
    CREATE: 0, TEXT: 1, ATTR: 2, UNATTR: 3, SET_TEXT: 4, INSERT: 5, REMOVE: 6, LISTEN: 7, UNLISTEN: 8,
    TEMPLATE: 9, CLONE: 10
  };
  var NODE = { TEXT: 0, ELEMENT: 1, ELEMENT_WITH_CLASS: 3 };

  var DIGITS = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_";
  var DIGIT = new Int8Array(128).fill(-1);
  for (var d = 0; d < DIGITS.length; d++) DIGIT[DIGITS.charCodeAt(d)] = d;

  var ops = "", text = "", at = 0, textAt = 0, strings = [], lastId = 0, templates = [], values = [];

  // A number; past the end or at a letter that is no digit the batch cannot be
  // read any further, and what is left of it is dropped.
  function num() {
    var n = 0, digit;
    do {
      var c = ops.charCodeAt(at++);
      digit = c < 128 ? DIGIT[c] : -1;
      if (!(digit >= 0)) {
        at = ops.length + 1;
        return 0;
      }
      n = n * 32 + (digit & 31);
    } while (digit >= 32);
    return n;
  }

  function str() {
    var n = num();
    if (n % 2 === 1) {
      var known = strings[(n - 1) / 2];
      return known === undefined ? "" : known;
    }
    var s = text.substring(textAt, textAt + n / 2);
    textAt += n / 2;
    strings.push(s);
    return s;
  }

  function unzig(n) { return n % 2 === 1 ? -(n + 1) / 2 : n / 2; }
  function id() { lastId += unzig(num()); return lastId; }
  function beforeId() {
    var n = num();
    if (n === 0) return 0;
    lastId += unzig(n - 1);
    return lastId;
  }

  function run(op, a, b, c) {
    if (at > ops.length) return;  // its operands ran past the end
    try {
      op(a, b, c);
    } catch (err) {
      // One bad mutation (an unknown node, an invalid tag) leaves the rest standing.
    }
  }

  function readTemplate() {
    var count = num(), shape = [], made = [], ok = true, selects = false;
    for (var i = 0; i < count && at <= ops.length; i++) {
      var parent = num() - 1, kind = num(), item = { text: kind === NODE.TEXT, names: [], events: [] }, n = null;
      if (item.text) {
        n = document.createTextNode("");
      } else {
        var tag = str(), cls = kind === NODE.ELEMENT_WITH_CLASS ? str() : null;
        for (var k = num(); k > 0 && at <= ops.length; k--) item.names.push(str());
        for (var e = num(); e > 0 && at <= ops.length; e--) item.events.push(str());
        try {
          n = document.createElement(String(tag));
          if (cls !== null) setAttr(n, "class", cls);
          if (n.tagName === "SELECT") selects = true;
        } catch (err) {
          n = null;
        }
      }
      var up = parent >= 0 ? made[parent] : null;
      if (!n || (parent >= 0 && !up) || (parent < 0 && i > 0)) ok = false;
      else if (up) up.appendChild(n);
      shape.push(item);
      made.push(n);
    }
    templates.push({ top: ok ? made[0] : null, shape: shape, selects: selects });
  }

  function nextInTree(n, top) {
    if (n.firstChild) return n.firstChild;
    while (n !== top) {
      if (n.nextSibling) return n.nextSibling;
      n = n.parentNode;
    }
    return null;
  }

  function cloneTemplate(number, first) {
    var t = templates[number];
    if (!t) {
      at = ops.length + 1;
      return;
    }
    // The values first, so that the reading stays in step whatever follows.
    values.length = 0;
    for (var i = 0; i < t.shape.length; i++) {
      if (t.shape[i].text) values.push(str());
      else for (var k = 0; k < t.shape[i].names.length; k++) values.push(str());
    }
    if (!t.top) return;
    try {
      var top = t.top.cloneNode(true), n = top, v = 0, selects = [];
      for (var j = 0; n; j++, n = nextInTree(n, top)) {
        var item = t.shape[j], nid = first + j;
        register(n, nid);
        if (item.text) {
          n.data = values[v++];
          continue;
        }
        for (var a = 0; a < item.names.length; a++) setAttr(n, item.names[a], values[v++]);
        for (var e = 0; e < item.events.length; e++) listen(n, nid, String(item.events[e]));
        if (t.selects && n.tagName === "SELECT") selects.push(n);
      }
      for (var s = 0; s < selects.length; s++) {
        if (wantedValue in selects[s]) selects[s].value = selects[s][wantedValue];
      }
    } catch (err) {
      // As with a bad mutation: the rest of the batch still applies.
    }
  }

  function apply(opsText, textText) {
    if (typeof opsText !== "string" || typeof textText !== "string") return;
    ops = opsText;
    text = textText;
    at = 0;
    textAt = 0;
    strings = [];
    lastId = 0;
    templates = [];
    var applied = 0;
    while (at < ops.length) {
      var op = num(), a, b;
      switch (op) {
        case OP.CREATE: a = id(); run(OPS.create, a, str()); break;
        case OP.TEXT: a = id(); run(OPS.text, a, str()); break;
        case OP.ATTR: a = id(); b = str(); run(OPS.attr, a, b, str()); break;
        case OP.UNATTR: a = id(); run(OPS.unattr, a, str()); break;
        case OP.SET_TEXT: a = id(); run(OPS.set_text, a, str()); break;
        case OP.INSERT: a = id(); b = id(); run(OPS.insert, a, b, beforeId()); break;
        case OP.REMOVE: run(OPS.remove, id()); break;
        case OP.LISTEN: a = id(); run(OPS.listen, a, str()); break;
        case OP.UNLISTEN: a = id(); run(OPS.unlisten, a, str()); break;
        case OP.TEMPLATE: readTemplate(); break;
        case OP.CLONE: a = num(); cloneTemplate(a, id()); break;
        default: at = ops.length + 1;  // an unknown op: nothing after it can be read
      }
      applied++;
    }
    ops = text = "";
    strings = templates = [];
    values.length = 0;
    if (!painted && applied > 0) {
      painted = true;
      requestAnimationFrame(function () {
        requestAnimationFrame(function () { if (paintChannel) paintChannel.postMessage("painted"); });
      });
    }
  }

  Object.defineProperty(window, "__qor", { value: Object.freeze({ apply: apply }) });
})();
