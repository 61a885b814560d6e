// The template gallery shown inside the Corvella client. Everything native goes through the
// client's bridge object `external` (CallRequest / RegisterRequest); opened in an ordinary
// browser the page still shows the gallery and says what is missing.
//
// Test hook: with "report=1" in the query the page posts every bridge call, answer and event
// it sees to /report, and with "do=step,step:arg,..." it performs those steps once after
// loading, each the same action as the matching button (see `stepActions`).
(function () {
  'use strict';

  var query = new URLSearchParams(location.search);
  var reporting = query.get('report') === '1';
  var stepsText = query.get('do') || '';

  var catalogue = JSON.parse(document.getElementById('catalogue').textContent);
  var templates = catalogue.templates;
  var byId = new Map();
  templates.forEach(function (t) { byId.set(t.id, t); });

  var bridge = window.external;
  var hasBridge = !!bridge && typeof bridge.CallRequest === 'function' &&
      typeof bridge.RegisterRequest === 'function';

  var $ = function (id) { return document.getElementById(id); };
  function noop() {}

  // ---- test hook -------------------------------------------------------------------------

  var loadId = Math.random().toString(36).slice(2, 10);
  var reportSeq = 0;

  function report(entry) {
    if (!reporting) return Promise.resolve();
    entry.load = loadId;
    entry.seq = ++reportSeq;
    entry.time = Date.now();
    try {
      // keepalive: a report sent just before "closeWindow" must still arrive.
      return fetch('/report', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(entry),
        keepalive: true,
        cache: 'no-store'
      }).then(noop, noop);
    } catch (e) {
      return Promise.resolve();
    }
  }

  // ---- bridge ----------------------------------------------------------------------------

  function requireBridge() {
    if (hasBridge) return true;
    toast('请在 Corvella模版 客户端中使用此功能');
    return false;
  }

  function call(module, fnName, params, onSuccess) {
    if (!requireBridge()) return undefined;
    var text = JSON.stringify(params || {});
    report({ kind: 'call', module: module, fn: fnName, params: text });
    try {
      return bridge.CallRequest({
        module: module,
        fnName: fnName,
        params: text,
        onSuccess: onSuccess || noop,
        onFailure: noop
      });
    } catch (e) {
      report({ kind: 'error', fn: fnName, message: String(e) });
      return undefined;
    }
  }

  // Wraps a success function so that the test hook sees each answer exactly as it came.
  function answered(fnName, handler) {
    return function (value) {
      report({ kind: 'answer', fn: fnName, value: value });
      if (handler) handler(value);
    };
  }

  // Most answers are JSON text for the page to parse; a few are plain booleans.
  function parse(value) {
    if (typeof value !== 'string') return value;
    try { return JSON.parse(value); } catch (e) { return null; }
  }

  // ---- small UI helpers ------------------------------------------------------------------

  var toastTimer = 0;
  function toast(text) {
    var el = $('toast');
    el.textContent = text;
    el.hidden = false;
    clearTimeout(toastTimer);
    toastTimer = setTimeout(function () { el.hidden = true; }, 2600);
  }

  function formatSize(bytes) {
    if (!(bytes > 0)) return '0 B';
    if (bytes < 1024) return bytes + ' B';
    if (bytes < 1024 * 1024) return (bytes / 1024).toFixed(1) + ' KB';
    return (bytes / 1024 / 1024).toFixed(1) + ' MB';
  }

  function absolute(path) { return new URL(path, location.href).href; }
  function helpUrl(anchor) { return absolute('/help.html') + (anchor || ''); }
  function titleOf(id) { var t = byId.get(id); return t ? t.title : id; }

  // ---- cards -----------------------------------------------------------------------------

  var cards = new Map();  // id -> { el, button, badge, state }
  var activeCategory = '';

  function renderTabs() {
    var list = $('tab-list');
    catalogue.categories.forEach(function (c) {
      var b = document.createElement('button');
      b.className = 'tab';
      b.dataset.category = c;
      b.textContent = c;
      list.appendChild(b);
    });
    $('tabs').addEventListener('click', function (e) {
      var tab = e.target.closest('.tab');
      if (!tab) return;
      document.querySelectorAll('.tab').forEach(function (t) { t.classList.toggle('active', t === tab); });
      activeCategory = tab.dataset.category;
      applyFilter();
    });
    $('only-downloaded').addEventListener('change', applyFilter);
    $('search').addEventListener('input', applyFilter);
  }

  function renderCards() {
    var grid = $('grid');
    templates.forEach(function (t) {
      var el = document.createElement('div');
      el.className = 'card';
      el.dataset.id = t.id;

      var img = document.createElement('img');
      img.className = 'thumb';
      img.src = t.thumb;
      img.alt = t.title;
      img.draggable = false;
      el.appendChild(img);

      var badge = document.createElement('span');
      badge.className = 'badge';
      badge.textContent = '已下载';
      badge.hidden = true;
      el.appendChild(badge);

      var info = document.createElement('div');
      info.className = 'info';
      var title = document.createElement('div');
      title.className = 'title';
      title.textContent = t.title;
      title.title = t.title;
      var row = document.createElement('div');
      row.className = 'row';
      var meta = document.createElement('span');
      meta.className = 'meta';
      meta.textContent = t.pages + '页 · ' + formatSize(t.size);
      var button = document.createElement('button');
      button.className = 'action';
      row.appendChild(meta);
      row.appendChild(button);
      info.appendChild(title);
      info.appendChild(row);
      el.appendChild(info);

      button.addEventListener('click', function () { cardAction(t.id); });
      img.addEventListener('dblclick', function () { cardAction(t.id); });

      grid.appendChild(el);
      cards.set(t.id, { el: el, button: button, badge: badge, state: '' });
      setState(t.id, 'idle');
    });
  }

  function setState(id, state) {
    var card = cards.get(id);
    if (!card || card.state === state) return;
    card.state = state;
    card.el.classList.toggle('downloading', state === 'downloading');
    card.el.classList.toggle('downloaded', state === 'downloaded');
    card.badge.hidden = state !== 'downloaded';
    card.button.textContent = '';
    card.bar = null;
    if (state === 'downloading') {
      var spin = document.createElement('span');
      spin.className = 'spinner';
      card.button.appendChild(spin);
      card.button.appendChild(document.createTextNode('下载中'));
      // Filled by the client's progress events; empty until the first one.
      var bar = document.createElement('span');
      bar.className = 'bar';
      bar.style.width = '0%';
      card.button.appendChild(bar);
      card.bar = bar;
    } else {
      card.button.textContent = state === 'downloaded' ? '打开' : '下载';
    }
    applyFilter();
  }

  function applyFilter() {
    var words = $('search').value.trim().toLowerCase();
    var onlyDownloaded = $('only-downloaded').checked;
    var shown = 0;
    templates.forEach(function (t) {
      var card = cards.get(t.id);
      if (!card) return;
      var visible = (!activeCategory || t.category === activeCategory) &&
          (!words || t.title.toLowerCase().indexOf(words) >= 0) &&
          (!onlyDownloaded || card.state === 'downloaded');
      card.el.hidden = !visible;
      if (visible) shown++;
    });
    $('empty').hidden = shown > 0;
  }

  function cardAction(id) {
    var card = cards.get(id);
    if (!card) return;
    if (card.state === 'downloading') toast('“' + titleOf(id) + '”正在下载，请稍候');
    else if (card.state === 'downloaded') openTemplate(id);
    else startDownload(id);
  }

  // ---- downloads -------------------------------------------------------------------------

  // The client tells the page how far a download has come, and whether it arrived or
  // failed; one that never reports back at all is offered again after a while.
  var DOWNLOAD_PATIENCE_MS = 120000;
  var downloadTimers = new Map();
  var finished = new Set();
  var finishWaiters = new Map();  // id -> [resolve]

  function startDownload(id) {
    var t = byId.get(id);
    if (!t || !requireBridge()) return;
    var card = cards.get(id);
    if (card && card.state === 'downloading') return;
    call('template', 'downFile', { id: t.id, filename: t.filename, url: absolute(t.url) },
      answered('downFile', function (accepted) {
        if (accepted !== true) return;
        setState(id, 'downloading');
        clearTimeout(downloadTimers.get(id));
        downloadTimers.set(id, setTimeout(function () {
          downloadTimers.delete(id);
          if (cards.get(id).state !== 'downloading') return;
          setState(id, 'idle');
          toast('“' + t.title + '”下载未完成，请重试');
          refreshDownloadList();
        }, DOWNLOAD_PATIENCE_MS));
      }));
  }

  function onDownloadFinished(event) {
    report({ kind: 'event', name: 'notifyDownloadFinish', value: event });
    var id = event && event.data && event.data.id !== undefined ? String(event.data.id) : '';
    clearTimeout(downloadTimers.get(id));
    downloadTimers.delete(id);
    finished.add(id);
    if (byId.has(id)) {
      setState(id, 'downloaded');
      toast('“' + titleOf(id) + '”下载完成，点击“打开”即可使用');
    }
    refreshCacheSize();
    (finishWaiters.get(id) || []).forEach(function (resolve) { resolve(); });
    finishWaiters.delete(id);
  }

  function waitForDownload(id) {
    if (finished.has(id)) return Promise.resolve();
    return new Promise(function (resolve) {
      var list = finishWaiters.get(id) || [];
      list.push(resolve);
      finishWaiters.set(id, list);
    });
  }

  // How far a download has come, on the bar in its button; without a known size the
  // bar stays empty and the spinner says enough.
  function onDownloadProgress(event) {
    var d = event && event.data ? event.data : {};
    var id = d.id !== undefined ? String(d.id) : '';
    var card = cards.get(id);
    var width = '';
    if (card && !finished.has(id)) {
      setState(id, 'downloading');
      if (d.total > 0) card.bar.style.width = Math.min(100, Math.floor(d.received * 100 / d.total)) + '%';
      width = card.bar.style.width;
    }
    report({ kind: 'event', name: 'notifyDownloadProgress', value: event, bar: width });
  }

  var FAILURE_TEXT = {
    'connection lost': '网络连接中断，再次下载将从中断处继续',
    'too slow': '网络太慢，再次下载将从中断处继续',
    'disk full': '磁盘空间不足',
    'folder unusable': '下载目录无法使用，请更换下载目录',
    'too large': '文件过大',
    'name taken': '下载目录中已有同名文件'
  };

  function onDownloadFailed(event) {
    var d = event && event.data ? event.data : {};
    var id = d.id !== undefined ? String(d.id) : '';
    clearTimeout(downloadTimers.get(id));
    downloadTimers.delete(id);
    var notice = '“' + titleOf(id) + '”下载失败：' + (FAILURE_TEXT[d.reason] || '请稍后重试');
    if (byId.has(id)) {
      setState(id, 'idle');
      toast(notice);
    }
    var card = cards.get(id);
    report({ kind: 'event', name: 'notifyDownloadFail', value: event, notice: notice,
             button: card ? card.button.textContent : '' });
  }

  function subscribe() {
    if (!hasBridge) return;
    [['notifyDownloadFinish', onDownloadFinished],
     ['notifyDownloadProgress', onDownloadProgress],
     ['notifyDownloadFail', onDownloadFailed]].forEach(function (e) {
      var name = e[0];
      var request = {
        fnName: name,
        params: '{}',
        registerFunc: e[1],
        onSuccess: function (ack) { report({ kind: 'ack', fn: name, value: ack }); },
        onFailure: noop
      };
      report({ kind: 'register', fn: name });
      try {
        bridge.RegisterRequest(request);
      } catch (err) {
        report({ kind: 'error', fn: 'RegisterRequest', message: String(err) });
      }
    });
  }

  // Ids with a file in the download folder; the rest lose their badge.
  function refreshDownloadList() {
    call('template', 'getDownloadList', {}, answered('getDownloadList', function (text) {
      var r = parse(text);
      if (!r || typeof r.id_list !== 'string') return;
      var present = new Set(r.id_list.split(',').filter(Boolean));
      cards.forEach(function (card, id) {
        if (card.state === 'downloading') return;
        setState(id, present.has(id) ? 'downloaded' : 'idle');
      });
    }));
  }

  // ---- opening ---------------------------------------------------------------------------

  // The client keeps one pending reply per request name and drops a second request's
  // function while the first is unanswered, so one open at a time, always with this function.
  var openingId = null;
  var openingTimer = 0;
  var openWaiters = [];
  var onOpenFileReply = answered('openFile', function (text) {
    var id = openingId;
    openingId = null;
    clearTimeout(openingTimer);
    var r = parse(text);
    if (r && r.err === 0) {
      toast('正在打开“' + titleOf(id) + '”…');
    } else {
      toast('没有找到“' + titleOf(id) + '”，请重新下载');
      if (id !== null) setState(id, 'idle');
      refreshDownloadList();
    }
    var waiters = openWaiters;
    openWaiters = [];
    waiters.forEach(function (resolve) { resolve(); });
  });

  function openTemplate(id) {
    if (!requireBridge()) return Promise.resolve();
    if (openingId !== null) {
      toast('正在打开，请稍候');
      return Promise.resolve();
    }
    openingId = id;
    openingTimer = setTimeout(function () { openingId = null; }, 15000);
    var done = new Promise(function (resolve) { openWaiters.push(resolve); });
    call('template', 'openFile', { id: id }, onOpenFileReply);
    return done;
  }

  // ---- download folder and cache ---------------------------------------------------------

  var currentDir = '';
  function showDir(path) {
    currentDir = path;
    var el = $('dir');
    // A leading mark keeps the path's own direction inside the right-to-left ellipsis box.
    el.textContent = '\u200E' + path + '\u200E';
    el.title = path;
  }

  function refreshDir() {
    call('template', 'getDownloadDir', {}, answered('getDownloadDir', function (text) {
      var r = parse(text);
      if (r && typeof r.path === 'string') showDir(r.path);
    }));
  }

  function openDownloadDir() { call('template', 'openDownloadDir', {}); }

  // Like "openFile", the reply goes to the first function the page ever passed: always this one.
  var changingDir = false;
  var dirWaiters = [];
  var onChangeDirReply = answered('changeDownloadDir', function (text) {
    changingDir = false;
    var r = parse(text);
    if (r && typeof r.path === 'string') {
      if (r.path !== currentDir) toast('下载目录已更改为 ' + r.path);
      showDir(r.path);
    }
    refreshDownloadList();
    refreshCacheSize();
    var waiters = dirWaiters;
    dirWaiters = [];
    waiters.forEach(function (resolve) { resolve(); });
  });

  function changeDownloadDir() {
    if (!requireBridge() || changingDir) return Promise.resolve();
    changingDir = true;
    var done = new Promise(function (resolve) { dirWaiters.push(resolve); });
    call('template', 'changeDownloadDir', {}, onChangeDirReply);
    return done;
  }

  function showSize(text) {
    var r = parse(text);
    if (r && typeof r.size === 'number') $('cache-size').textContent = formatSize(r.size);
  }

  function refreshCacheSize() {
    call('template', 'getCacheSize', {}, answered('getCacheSize', showSize));
  }

  function cleanCache() {
    call('template', 'cleanCache', {}, answered('cleanCache', function (text) {
      showSize(text);
      refreshDownloadList();
      toast('已清理下载的模板');
    }));
  }

  function askCleanCache() {
    if (!requireBridge()) return;
    $('confirm-dialog').hidden = false;
  }

  // ---- desktop shortcut ------------------------------------------------------------------

  function showShortcutState(exists) {
    $('menu-shortcut').textContent = exists ? '重新创建桌面快捷方式' : '创建桌面快捷方式';
  }

  function checkShortcut(then) {
    call('template', 'isLnkExists', {}, answered('isLnkExists', function (text) {
      var r = parse(text);
      if (!r || typeof r.result !== 'boolean') return;
      showShortcutState(r.result);
      if (then) then(r.result);
    }));
  }

  function createShortcut() {
    call('template', 'createLnk', {}, answered('createLnk', function (ok) {
      if (ok === true) toast('已在桌面创建“Corvella模版”快捷方式');
      checkShortcut();
    }));
  }

  function neverAskShortcut() { call('template', 'setNoShowLnkDlg', {}, answered('setNoShowLnkDlg')); }

  // First visit: offer the shortcut unless the user said no for good or it is already there.
  function offerShortcut() {
    call('template', 'isShowLnkDlg', {}, answered('isShowLnkDlg', function (text) {
      var r = parse(text);
      if (!r || r.result !== true) return;
      checkShortcut(function (exists) { if (!exists) $('lnk-dialog').hidden = false; });
    }));
  }

  function closeShortcutDialog(create) {
    $('lnk-dialog').hidden = true;
    if (create) createShortcut();
    if ($('lnk-never').checked) neverAskShortcut();
  }

  // ---- account, feedback, links ----------------------------------------------------------

  function checkVip() {
    call('template', 'isVip', {}, answered('isVip', function (vip) {
      $('account').textContent = vip === true ? 'VIP会员' : '普通用户';
    }));
  }

  function openUrl(url) {
    if (!hasBridge) { window.open(url, '_blank'); return; }
    call('template', 'openUrl', { url: url });
  }

  // Without an in-client feedback form the help page's feedback section takes over.
  function feedback() {
    call('template', 'feedback', {}, answered('feedback', function (text) {
      var r = parse(text);
      if (r && r.result === true) toast('感谢您的反馈');
      else openUrl(helpUrl('#feedback'));
    }));
  }

  // ---- window ----------------------------------------------------------------------------

  var maximized = window.innerWidth > 820 || window.innerHeight > 590;
  function showWindowState() {
    $('menu-maximize').textContent = maximized ? '还原窗口' : '最大化';
    $('winbtns').hidden = !maximized;
  }

  function windowCommand(fnName) { call('base', fnName, {}); }
  function minimize() { windowCommand('minimizedWindow'); }
  function maximize() { maximized = true; showWindowState(); windowCommand('maximizedWindow'); }
  function restore() { maximized = false; showWindowState(); windowCommand('normalWindow'); }
  function closeWindow() { windowCommand('closeWindow'); }
  function refresh() {
    if (hasBridge) windowCommand('refreshWindow');
    else location.reload();
  }

  window.addEventListener('resize', function () {
    maximized = window.innerWidth > 820 || window.innerHeight > 590;
    showWindowState();
  });

  // ---- menu and controls -----------------------------------------------------------------

  function setMenu(open) {
    $('menu').hidden = !open;
    $('btn-menu').classList.toggle('open', open);
    if (open && hasBridge) checkShortcut();
  }

  var menuActions = {
    refresh: refresh,
    shortcut: function () { if (requireBridge()) createShortcut(); },
    feedback: function () { if (requireBridge()) feedback(); else openUrl(helpUrl('#feedback')); },
    help: function () { openUrl(helpUrl()); },
    minimize: minimize,
    maximize: function () { if (maximized) restore(); else maximize(); },
    close: closeWindow
  };

  function wireControls() {
    $('btn-menu').addEventListener('click', function (e) {
      e.stopPropagation();
      setMenu($('menu').hidden);
    });
    $('menu').addEventListener('click', function (e) {
      var item = e.target.closest('button[data-action]');
      if (!item) return;
      setMenu(false);
      menuActions[item.dataset.action]();
    });
    document.addEventListener('click', function (e) {
      if (!$('menu').hidden && !e.target.closest('#menu')) setMenu(false);
    });
    document.addEventListener('keydown', function (e) {
      if (e.key === 'Escape') {
        setMenu(false);
        $('confirm-dialog').hidden = true;
      }
      if (e.key === 'F5') { e.preventDefault(); refresh(); }
    });
    $('win-min').addEventListener('click', minimize);
    $('win-restore').addEventListener('click', restore);
    $('win-close').addEventListener('click', closeWindow);
    $('btn-open-dir').addEventListener('click', function () { if (requireBridge()) openDownloadDir(); });
    $('btn-change-dir').addEventListener('click', changeDownloadDir);
    $('btn-clean').addEventListener('click', askCleanCache);
    $('confirm-no').addEventListener('click', function () { $('confirm-dialog').hidden = true; });
    $('confirm-yes').addEventListener('click', function () {
      $('confirm-dialog').hidden = true;
      cleanCache();
    });
    $('lnk-create').addEventListener('click', function () { closeShortcutDialog(true); });
    $('lnk-later').addEventListener('click', function () { closeShortcutDialog(false); });
    $('link-help').addEventListener('click', function (e) {
      e.preventDefault();
      openUrl(helpUrl());
    });
    // Files may change behind the page's back (a file manager, another download folder).
    var lastCheck = 0;
    window.addEventListener('focus', function () {
      if (!hasBridge || Date.now() - lastCheck < 2000) return;
      lastCheck = Date.now();
      refreshDownloadList();
      refreshCacheSize();
    });
  }

  // ---- scripted steps (test hook) --------------------------------------------------------

  var stepActions = {
    downFile: startDownload,
    waitDownload: waitForDownload,
    openFile: openTemplate,
    openDownloadDir: openDownloadDir,
    changeDownloadDir: changeDownloadDir,
    getDownloadDir: refreshDir,
    getDownloadList: refreshDownloadList,
    getCacheSize: refreshCacheSize,
    cleanCache: cleanCache,
    createLnk: createShortcut,
    isLnkExists: function () { checkShortcut(); },
    isShowLnkDlg: offerShortcut,
    setNoShowLnkDlg: neverAskShortcut,
    isVip: checkVip,
    feedback: feedback,
    openUrl: function (url) { openUrl(url || helpUrl()); },
    minimizedWindow: minimize,
    maximizedWindow: maximize,
    normalWindow: restore,
    closeWindow: closeWindow,
    refreshWindow: refresh
  };

  function runSteps() {
    if (!stepsText) return;
    // Once per tab: a "refreshWindow" step would otherwise start the list all over again.
    var key = 'quenda-demo-steps:' + location.search;
    try {
      if (sessionStorage.getItem(key)) {
        report({ kind: 'steps-skipped' });
        return;
      }
      sessionStorage.setItem(key, '1');
    } catch (e) { /* no storage: run them */ }

    var chain = Promise.resolve();
    stepsText.split(',').filter(Boolean).forEach(function (step, index) {
      var colon = step.indexOf(':');
      var name = colon < 0 ? step : step.slice(0, colon);
      var arg = colon < 0 ? '' : step.slice(colon + 1);
      try { arg = decodeURIComponent(arg); } catch (e) { /* keep it as written */ }
      chain = chain.then(function () {
        return report({ kind: 'step', index: index, name: name, arg: arg });
      }).then(function () {
        var action = stepActions[name];
        if (!action) return report({ kind: 'error', step: name, message: 'unknown step' });
        return action(arg);
      });
    });
    chain.then(function () { return report({ kind: 'done' }); });
  }

  // ---- start -----------------------------------------------------------------------------

  renderTabs();
  renderCards();
  wireControls();
  showWindowState();
  report({
    kind: 'ready',
    bridge: hasBridge,
    url: location.href,
    width: window.innerWidth,
    height: window.innerHeight,
    templates: templates.length
  });
  // The document and everything it asked for are in: start-up is measured to here.
  window.addEventListener('load', function () { report({ kind: 'load' }); });
  if (hasBridge) {
    subscribe();
    checkVip();
    refreshDownloadList();
    refreshDir();
    refreshCacheSize();
    offerShortcut();
  } else {
    $('notice').hidden = false;
  }
  runSteps();
})();
