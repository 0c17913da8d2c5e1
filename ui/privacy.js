// The privacy notice, accepted once per version before anything connects.
// It loads before the main script, so it escapes its own text and calls the
// shell's command call itself.

const PRIVACY_VERSION = '2026-11-16';

const PRIVACY = {
  fr: {
    title: 'Confidentialité et données personnelles',
    lead: "Avant d'utiliser Quarn Cloud, lisez comment vos données sont traitées, conformément au RGPD (UE 2016/679).",
    sections: [
      ['Responsable du traitement',
        "VARNEL, qui exploite Quarn Cloud et vous a envoyé l'invitation, est le responsable du traitement. Vos questions et demandes vont au contact indiqué avec l'invitation."],
      ['Version de test',
        "Le service est en cours de test : il peut comporter des erreurs, changer ou s'arrêter à tout moment. Gardez votre propre copie de tout ce dont la perte vous nuirait."],
      ['Ce qui est traité',
        "• Le nom donné à la création du compte, les identifiants et noms de vos ordinateurs, les heures de connexion et l'adresse IP de connexion.\n" +
        "• Votre propre connexion Claude, conservée dans votre conteneur sur le serveur pour que les tâches continuent ordinateur éteint ; elle est exclue des sauvegardes du serveur et révocable à tout moment.\n" +
        '• Vos conversations avec Claude et les fichiers envoyés et produits, dans le conteneur.\n' +
        "• Pour les tâches sur votre propre ordinateur : les fichiers, résultats de commandes, pages web et captures d'écran que Claude y lit.\n" +
        '• La consommation (requêtes, jetons, coût estimé).\n' +
        "• Les messages bloqués par les règles d'usage, dont un court extrait est gardé comme preuve."],
      ['Finalités et base légale',
        "Fournir le service, le garder sûr et empêcher les abus. Les bases légales sont l'exécution du contrat et l'intérêt légitime de l'exploitant à la sécurité (RGPD art. 6.1 b et f)."],
      ["Ce que l'exploitant peut voir",
        "Les administrateurs de l'exploitant ont techniquement accès, sur le serveur, aux conversations et aux fichiers du conteneur, à la consommation, à vos ordinateurs et aux messages bloqués. Ils peuvent suspendre ou fermer un compte."],
      ['Destinataires et transferts',
        "Le serveur est hébergé par un hébergeur en France (UE). Les conversations vont à Anthropic (Claude) sous votre propre compte Claude et selon les conditions entre vous et Anthropic ; elles peuvent être traitées hors de l'UE, y compris aux États-Unis. Les données ne sont ni vendues ni utilisées pour la publicité."],
      ['Conservation',
        "• Une conversation inactive pendant un moment (une heure par défaut) passe sur votre ordinateur et est effacée du serveur une fois que l'ordinateur a confirmé l'avoir entière. Ce déplacement peut être désactivé dans les réglages ; les conversations restent alors sur le serveur jusqu'à leur suppression.\n" +
        "• Les fichiers du conteneur restent jusqu'à leur suppression ou la fermeture du compte.\n" +
        '• Les sauvegardes du serveur, quand elles sont actives, sont remplacées sous trois jours.\n' +
        "• Les relevés de consommation et d'infractions peuvent être gardés comme preuve aussi longtemps que l'exploitant en a besoin."],
      ['Vos droits',
        "Accès, rectification, effacement, limitation du traitement et opposition, portabilité : adressez-vous à VARNEL. Vous pouvez déposer une réclamation auprès de la CNIL ou de l'autorité de contrôle de votre pays."],
      ['Sur votre ordinateur',
        "L'application garde vos préférences, les conversations déplacées sur cet ordinateur (dans le dossier de données de l'application) et une clé d'appareil dans le trousseau du système. Claude n'agit sur l'ordinateur que pour les conversations placées là, ou quand une tâche du conteneur le demande, dans les dossiers et avec les autorisations que vous accordez."],
    ],
    must: "Si vous refusez, Quarn Cloud se ferme et ne peut pas être utilisé.",
    accept: "J'ai lu et j'accepte",
    decline: 'Refuser et quitter',
    close: 'Fermer',
    version: 'Version {v}',
  },
  zh: {
    title: '隐私与个人数据',
    lead: '使用 Quarn Cloud 之前，请阅读我们如何依照《通用数据保护条例》（GDPR，欧盟 2016/679）处理你的数据。',
    sections: [
      ['数据控制者', '运营 Quarn Cloud 并向你发出邀请的 VARNEL 是数据控制者。如有问题或请求，请联系邀请中提供的联系人。'],
      ['测试版本', '本服务正在测试中：可能存在错误，也可能随时变更或停止。任何一旦丢失会对你造成损害的内容，请自行保留副本。'],
      ['处理哪些数据',
        '• 创建账号时填写的名称、你的电脑的标识和名称、连接时间以及连接时的 IP 地址。\n' +
        '• 你自己的 Claude 登录信息，保存在服务器上你的容器中，以便电脑关机时任务也能继续；它不包含在服务器的备份中，并且你可以随时撤销。\n' +
        '• 你与 Claude 的对话，以及发送和生成的文件，保存在容器中。\n' +
        '• 对于在你自己电脑上执行的任务：Claude 在电脑上读取的文件、命令结果、网页和截图。\n' +
        '• 用量（请求数、token 数、估算费用）。\n' +
        '• 被使用规则拦截的消息，其中一小段摘录会作为证据保留。'],
      ['目的与法律依据', '提供服务、保障其安全并防止滥用。法律依据为履行合同以及运营方在安全方面的正当利益（GDPR 第 6.1 条 b 项和 f 项）。'],
      ['运营方能看到什么', '运营方的管理员在服务器上在技术上能够访问对话和容器中的文件、用量、你的电脑以及被拦截的消息；他们可以暂停或关闭账号。'],
      ['接收方与跨境传输', '服务器由一家位于法国（欧盟）的托管商托管。对话会以你自己的 Claude 账号、依照你与 Anthropic 之间的条款发送给 Anthropic（Claude），并可能在欧盟以外（包括美国）处理。数据不会被出售，也不会用于广告。'],
      ['保存期限',
        '• 闲置一段时间（默认一小时）的对话会移到你的电脑上；电脑确认已完整保存后，它会从服务器上删除。可以在设置中关闭这种移动，此时对话会一直留在服务器上，直到被删除。\n' +
        '• 容器中的文件会一直保留，直到被删除或账号关闭。\n' +
        '• 服务器的备份（开启时）会在三天内被替换。\n' +
        '• 用量记录和违规记录可能作为证据保留，保留时间以运营方需要为限。'],
      ['你的权利', '你可以向 VARNEL 提出访问、更正、删除、限制处理、反对处理以及数据可携带的请求；也可以向法国数据保护机构（CNIL）或你所在国家的监管机构投诉。'],
      ['在你的电脑上', '本程序会保存你的偏好设置、移到这台电脑上的对话（在程序的数据文件夹中），以及存放在系统钥匙串中的设备密钥。只有对放在这台电脑上的对话，或云端容器中的任务提出请求时，Claude 才会在这台电脑上操作，并且仅限于你允许的文件夹和权限范围内。'],
    ],
    must: '如果你拒绝，Quarn Cloud 将关闭，无法使用。',
    accept: '我已阅读并同意',
    decline: '拒绝并退出',
    close: '关闭',
    version: '版本 {v}',
  },
  en: {
    title: 'Privacy and personal data',
    lead: 'Before using Quarn Cloud, read how your data is processed, in line with the GDPR (EU 2016/679).',
    sections: [
      ['Data controller',
        'VARNEL, which runs Quarn Cloud and sent you the invitation, is the data controller. Questions and requests go to the contact given with the invitation.'],
      ['Test version',
        'The service is being tested: it may contain errors, change or stop at any time. Keep your own copy of anything whose loss would harm you.'],
      ['What is processed',
        '• The name given when the account was made, the identifiers and names of your computers, connection times and the connecting IP address.\n' +
        '• Your own Claude sign-in, kept in your container on the server so that tasks go on while your computer is off; it is left out of the server\'s backups and you can revoke it at any time.\n' +
        '• Your conversations with Claude and the files sent and produced, in the container.\n' +
        '• For tasks on your own computer: the files, command results, web pages and screenshots Claude reads there.\n' +
        '• Usage (requests, tokens, estimated cost).\n' +
        '• Messages stopped by the rules of use, a short excerpt of which is kept as evidence.'],
      ['Purposes and legal basis',
        "Providing the service, keeping it secure and preventing abuse. The legal bases are the performance of the contract and the operator's legitimate interest in security (GDPR art. 6.1 b and f)."],
      ['What the operator can see',
        "The operator's administrators technically have access, on the server, to the conversations and container files, to usage, to your computers and to stopped messages. They can suspend or close an account."],
      ['Recipients and transfers',
        'The server is hosted by a hosting provider in France (EU). Conversations go to Anthropic (Claude) under your own Claude account and the terms between you and Anthropic, and may be processed outside the EU, including in the United States. Data is neither sold nor used for advertising.'],
      ['Retention',
        '• A conversation left idle for a while (one hour by default) moves to your computer and is erased from the server once the computer has confirmed it holds all of it. The move can be switched off in the settings; conversations then stay on the server until deleted.\n' +
        '• Container files stay until deleted or the account is closed.\n' +
        "• The server's backups, when on, are replaced within three days.\n" +
        '• Usage and violation records may be kept as evidence as long as the operator needs them.'],
      ['Your rights',
        'Access, correction, erasure, restriction of and objection to processing, and portability: ask VARNEL. You can lodge a complaint with the French data protection authority (CNIL) or with your national supervisory authority.'],
      ['On your computer',
        "The application keeps your preferences, the conversations moved to this computer (in the application's data folder) and a device key in the system keychain. Claude acts on this computer only for conversations placed here, or when a container task asks for it, within the folders and permissions you allow."],
    ],
    must: 'If you decline, Quarn Cloud closes and cannot be used.',
    accept: 'I have read and accept',
    decline: 'Decline and quit',
    close: 'Close',
    version: 'Version {v}',
  },
};

const PRIVACY_LANGS = [['fr', 'Français'], ['zh', '中文'], ['en', 'English']];

function privEsc(text) {
  return String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

function privacyAccepted() {
  try {
    return localStorage.getItem('varnel-privacy') === PRIVACY_VERSION;
  } catch (e) {
    return false;
  }
}

// With onAccept the notice must be accepted (accept and decline); without, it
// is shown for reading (close only) and stores nothing.
function showPrivacy(lang, onAccept) {
  const must = typeof onAccept === 'function';
  const back = document.createElement('div');
  back.className = 'privback';

  // The notice is the only way on: no key reaches what lies under it (Escape,
  // the shortcuts); the notice's own buttons still take Tab, Enter and Space.
  const holdKeys = e => e.stopPropagation();
  window.addEventListener('keydown', holdKeys, true);

  // Nor may a click, a key or the focus: the page behind is inert while the
  // notice is up, also what is added to it meanwhile (a dialog, a menu), and
  // the notice takes the focus back from anything that took it first.
  const held = [];
  const hold = n => {
    if (n === back || n.nodeType !== 1 || n.inert) return;
    n.inert = true;
    held.push(n);
  };
  [...document.body.children].forEach(hold);
  const watch = new MutationObserver(records => {
    records.forEach(r => r.addedNodes.forEach(hold));
    if (back.isConnected && !back.contains(document.activeElement)) back.querySelector('.privyes').focus();
  });
  watch.observe(document.body, { childList: true });

  const draw = code => {
    const cur = Object.hasOwn(PRIVACY, code) ? code : 'fr';
    const L = PRIVACY[cur];
    const langs = PRIVACY_LANGS.map(([c, name]) =>
      `<button type="button" data-lang="${c}"${c === cur ? ' class="on"' : ''}>${privEsc(name)}</button>`).join('');
    const body = L.sections.map(([head, text]) =>
      `<h3>${privEsc(head)}</h3><p>${text.split('\n').map(privEsc).join('<br>')}</p>`).join('');
    const acts = must
      ? `<button type="button" class="privno">${privEsc(L.decline)}</button><button type="button" class="privyes">${privEsc(L.accept)}</button>`
      : `<button type="button" class="privyes">${privEsc(L.close)}</button>`;
    back.innerHTML =
      `<div class="priv" role="dialog" aria-modal="true">` +
      `<div class="privlangs">${langs}</div>` +
      `<h2>${privEsc(L.title)}</h2>` +
      `<p class="privlead">${privEsc(L.lead)}</p>` +
      `<div class="privbody">${body}</div>` +
      `<div class="privver">${privEsc(L.version.split('{v}').join(PRIVACY_VERSION))}</div>` +
      (must ? `<p class="privmust">${privEsc(L.must)}</p>` : '') +
      `<div class="privacts">${acts}</div>` +
      `</div>`;
    back.querySelector('.privyes').focus();
  };

  back.addEventListener('click', e => {
    const button = e.target.closest('button');
    if (!button || !back.contains(button)) return;
    if (button.dataset.lang) {
      draw(button.dataset.lang);
    } else if (button.classList.contains('privyes')) {
      if (must) {
        // A failed write still lets this run go on; the notice returns next start.
        try {
          localStorage.setItem('varnel-privacy', PRIVACY_VERSION);
          localStorage.setItem('varnel-privacy-at', new Date().toISOString());
        } catch (err) { /* accepted for this run only */ }
      }
      window.removeEventListener('keydown', holdKeys, true);
      watch.disconnect();
      held.forEach(n => { n.inert = false; });
      back.remove();
      if (must) onAccept();
    } else if (button.classList.contains('privno')) {
      Promise.resolve()
        .then(() => window.__QuarnShell.invoke('quit_app', {}))
        .catch(() => window.close());
    }
  });

  document.body.append(back);
  draw(lang);
}

// Whether this run is past the notice, and what waits for that: nothing may
// open over the notice (the installer's add-account dialog).
let privacyPassed = false;
const privacyLater = [];

function afterPrivacy(fn) {
  if (privacyPassed) fn();
  else privacyLater.push(fn);
}

function privacyGate(lang, start) {
  const pass = () => {
    privacyPassed = true;
    start();
    privacyLater.splice(0).forEach(fn => fn());
  };
  if (privacyAccepted()) pass();
  else showPrivacy(lang, pass);
}
