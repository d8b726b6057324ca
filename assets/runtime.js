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

  var OPS = {
    create: function (id, tag) {
      var el = document.createElement(String(tag));
      el[ID] = id;
      nodes.set(id, el);
    },
    text: function (id, text) {
      var t = document.createTextNode(String(text));
      t[ID] = id;
      nodes.set(id, t);
    },
    attr: function (id, name, value) {
      var el = node(id);
      name = String(name);
      value = String(value);
      if (PROPERTIES[name]) return setProperty(el, name, value);
      var lower = name.toLowerCase();
      if (lower.indexOf("on") === 0) return;
      if (URL_ATTRIBUTES[lower] && scriptUrl(value)) return;
      el.setAttribute(name, value);
    },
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

  function apply(batch) {
    for (var i = 0; i < batch.length; i++) {
      var m = batch[i];
      var op = Array.isArray(m) && OPS.hasOwnProperty(m[0]) && OPS[m[0]];
      if (!op) continue;
      try {
        op(m[1], m[2], m[3]);
      } catch (err) {
        // One bad mutation (an unknown node, an invalid tag) leaves the rest standing.
      }
    }
    if (!painted && batch.length > 0) {
      painted = true;
      requestAnimationFrame(function () {
        requestAnimationFrame(function () { if (paintChannel) paintChannel.postMessage("painted"); });
      });
    }
  }

  Object.defineProperty(window, "__qor", { value: Object.freeze({ apply: apply }) });
})();
