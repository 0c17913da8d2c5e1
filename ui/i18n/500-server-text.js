// English messages of the server, the device and the desktop application in
// the user's language. The first rule whose pattern is found decides; what the
// patterns capture (reasons, dates, models, paths, numbers) goes in as it
// stands. A message no rule knows is shown as it came.

function blockReason(text, fr) {
  if (text.includes('safety rules')) return fr ? 'tentative de contourner les règles de sécurité' : '试图绕过安全规则';
  if (text.includes('sexual')) return fr ? 'contenu sexuel' : '色情内容';
  return fr ? "un mot que l'entreprise interdit" : '公司禁止使用的词语';
}

// Claude Code's reset time is UTC on today's date; one that passed more than
// an hour ago is tomorrow's. Shown as this computer's time of day.
function hourLimitBack(m, fr) {
  const hours = (Number(m[2]) % 12) + (m[4].toLowerCase() === 'pm' ? 12 : 0);
  const now = new Date();
  const at = new Date(now.getTime());
  at.setUTCHours(hours, m[3] ? Number(m[3]) : 0, 0, 0);
  if (at.getTime() < now.getTime() - 3600 * 1000) at.setTime(at.getTime() + 24 * 3600 * 1000);
  return at.toLocaleTimeString(fr ? 'fr-FR' : 'zh-CN', { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' });
}

// [pattern, (match, French?) -> text], in order; compiled once, with the page.
const SERVER_RULES = [
  [/^(\d+) conversations are already working/, m => t('err.busy', { n: m[1] })],
  [/^the server is busy \(memory\)/, () => t('err.serverBusy')],
  [/^the service is locked: (.*)$/s, m => t('err.locked', { r: m[1] })],
  [/^paused: (.*)$/s, m => t('err.paused', { r: m[1] })],
  [/^this device has used its 24 h budget/, () => t('err.budget')],
  [/^no such conversation/, () => t('err.noSuch')],
  [/^not connected to the server/, () => t('err.notConnected')],
  [/^stopped by the user$/, () => t('err.stoppedByUser')],
  [/^no Claude Code sign-in for this device/, () => t('err.noSignIn')],
  [/Not logged in/, () => t('err.noSignIn')],
  [/the device disconnected during this call/, (m, fr) => fr
    ? 'Le réseau a été brièvement coupé, puis il est revenu de lui-même.'
    : '网络短暂中断，随后已自动恢复。'],
  // Before the dated pause below, which would match this one too.
  [/the administrator has paused your use of Claude until further notice/, (m, fr) => fr
    ? "L'administrateur a suspendu votre usage de Claude jusqu'à nouvel ordre : aucun nouveau message ne peut partir avant qu'il lève la suspension."
    : '管理员已暂停你使用 Claude，直到另行通知：在管理员解除暂停之前，无法发送新消息。'],
  [/the administrator has paused your use of Claude until (.*)/, (m, fr) => fr
    ? `L'administrateur a suspendu votre usage de Claude jusqu'à ${m[1]}.`
    : `管理员已暂停你使用 Claude，直到 ${m[1]}。`],
  [/already sent; the administrator has been told/, (m, fr) => fr
    ? "Déjà envoyé ; l'administrateur a été prévenu."
    : '已经发送过了；管理员已收到通知。'],
  [/this button is no longer offered/, (m, fr) => fr
    ? "Ce bouton n'est plus proposé."
    : '这个按钮已不再提供。'],
  [/this file is (\d+) MB; the largest that can be sent is (\d+) MB/, (m, fr) => fr
    ? `Ce fichier fait ${m[1]} Mo ; le plus gros envoi possible est de ${m[2]} Mo.`
    : `这个文件有 ${m[1]} MB，最大只能发送 ${m[2]} MB。`],
  [/^there is no such file: (.*)$/s, (m, fr) => fr
    ? `Le conteneur cloud n'a pas ce fichier : ${m[1]}. Il a peut-être été déplacé ou supprimé.`
    : `云端容器中没有这个文件：${m[1]}。它可能已被移动或删除。`],
  [/^there is no such folder: (.*)$/s, (m, fr) => fr
    ? `Le conteneur cloud n'a pas ce dossier : ${m[1]}`
    : `云端容器中没有这个文件夹：${m[1]}`],
  [/No space left on device/, (m, fr) => fr
    ? "Le disque cloud est plein, le fichier n'a pas été écrit : supprimez d'abord des fichiers."
    : '云端磁盘已满，文件没有写入：请先删除一些文件。'],
  [/this conversation is working; it can move once it has finished/, (m, fr) => fr
    ? 'Cette conversation travaille ; elle pourra être déplacée une fois terminée.'
    : '这个对话正在运行，结束后才能移动。'],
  [/this conversation is still closing; try again in a moment/, (m, fr) => fr
    ? 'Cette conversation est encore en train de se fermer ; réessayez dans un instant.'
    : '这个对话仍在关闭中，请稍后再试。'],
  [/is not on its way to your computer/, (m, fr) => fr
    ? "Cette conversation n'est pas en route vers votre ordinateur (elle a de nouveau été utilisée, ou le déplacement a pris trop de temps) ; elle reste sur le serveur."
    : '这个对话没有在移往你的电脑（它又被使用了，或移动耗时太久），仍留在服务器上。'],
  [/changed during the move; it stays on the server|changed while it was being packed/, (m, fr) => fr
    ? 'La conversation a changé pendant le déplacement ; elle reste sur le serveur.'
    : '对话在移动过程中发生了变化，仍留在服务器上。'],
  [/this conversation is in use again; it stays on the server/, (m, fr) => fr
    ? 'Cette conversation est de nouveau utilisée ; elle reste sur le serveur.'
    : '这个对话又被使用了，仍留在服务器上。'],
  [/too large to move \((\d+) MB\)/, (m, fr) => fr
    ? `La conversation est trop grosse (${m[1]} Mo) pour être déplacée ; elle reste sur le serveur.`
    : `对话太大（${m[1]} MB），无法移动，仍留在服务器上。`],
  [/keeps too many files beside its record to move/, (m, fr) => fr
    ? "La conversation garde trop de fichiers à côté d'elle pour être déplacée ; elle reste sur le serveur."
    : '这个对话旁边保存的文件太多，无法移动，仍留在服务器上。'],
  [/did not leave this server for your computer/, (m, fr) => fr
    ? "Cette conversation n'a pas quitté ce serveur pour votre ordinateur ; elle ne peut pas y être renvoyée."
    : '这个对话不是从这台服务器移到你电脑上的，无法送回。'],
  [/this conversation is already on the server/, (m, fr) => fr
    ? 'Cette conversation est déjà sur le serveur.'
    : '这个对话已经在服务器上了。'],
  [/is not the package the server made/, (m, fr) => fr
    ? "Ce n'est pas la copie envoyée par le serveur ; rien n'a changé sur le serveur."
    : '这不是服务器发出的那份副本；服务器上没有任何改动。'],
  [/is not what the server sent/, (m, fr) => fr
    ? "Ce qui a été écrit sur cet ordinateur n'est pas ce que le serveur a envoyé ; rien n'a été supprimé du serveur."
    : '写入这台电脑的内容与服务器发送的不一致；服务器上的内容没有被删除。'],
  [/conversations move to the computer on a server with cloud containers/, (m, fr) => fr
    ? "Ce serveur n'a pas de conteneurs cloud ; les conversations ne sont donc pas déplacées sur l'ordinateur."
    : '这台服务器没有云端容器，因此对话不会移到电脑上。'],
  [/^Claude did not accept this code: (.*) Open the new link and use the code it gives\.$/s, (m, fr) => fr
    ? `Claude a refusé ce code (${m[1]}). Un nouveau lien de connexion a été créé : rouvrez la page de connexion et utilisez le code qu'elle donne.`
    : `Claude 没有接受这个代码（${m[1]}）。已生成新的登录链接：请重新打开登录页面，并使用它给出的代码。`],
  [/^no sign-in is waiting; start again/, (m, fr) => fr
    ? "Cette connexion est terminée (un code ne sert qu'une fois). Un nouveau lien de connexion a été créé : rouvrez la page de connexion."
    : '这次登录已结束（代码只能用一次）。已生成新的登录链接：请重新打开登录页面。'],
  [/^Claude Code made a sign-in key, but the server could not read it/, (m, fr) => fr
    ? "Claude Code a créé une clé de connexion, mais le serveur n'a pas pu la lire : recommencez la connexion."
    : 'Claude Code 生成了登录密钥，但服务器没能读取它：请重新开始登录。'],
  [/^the sign-in failed; start again|^the sign-in did not finish; start again/, (m, fr) => fr
    ? "La connexion n'a pas abouti : recommencez."
    : '登录没有完成：请重新开始。'],
  [/^the sign-in ended, but Claude Code does not say it is signed in/, (m, fr) => fr
    ? "La connexion s'est terminée, mais Claude Code ne se dit pas connecté : recommencez."
    : '登录已结束，但 Claude Code 没有显示已登录：请重新开始。'],
  [/^the sign-in ended without a token; start again/, (m, fr) => fr
    ? "La connexion n'a pas abouti et aucune clé n'a été obtenue : recommencez."
    : '登录没有完成，也没有拿到密钥：请重新开始。'],
  [/the file changed while it was being read/, (m, fr) => fr
    ? 'Le fichier a changé pendant le téléchargement : téléchargez-le à nouveau.'
    : '下载过程中文件发生了变化：请重新下载。'],
  [/a part arrived damaged/, (m, fr) => fr
    ? 'Une partie est arrivée abîmée : téléchargez à nouveau.'
    : '有一部分数据在传输中损坏：请重新下载。'],
  [/too many downloads at once/, (m, fr) => fr
    ? "Trop de téléchargements à la fois : attendez que l'un se termine."
    : '同时下载的文件太多：请等其中一个完成。'],
  [/no free name in the Downloads folder/, (m, fr) => fr
    ? "Trop de fichiers de ce nom dans le dossier Téléchargements : faites d'abord de la place."
    : '“下载”文件夹中同名的文件太多：请先腾出空间。'],
  [/this is not a path of the work folder/, (m, fr) => fr
    ? "Ce n'est pas un chemin du dossier de travail cloud."
    : '这不是云端工作文件夹中的路径。'],
  [/files are kept in cloud containers, which this server does not offer/, (m, fr) => fr
    ? 'Ce serveur ne propose pas de conteneurs cloud.'
    : '这台服务器不提供云端容器。'],
  [/your cloud storage is full: (\d+) MB of (\d+) MB used/, (m, fr) => fr
    ? `Le disque cloud est plein : ${m[1]} Mo utilisés sur ${m[2]} Mo. Supprimez les fichiers inutiles.`
    : `云端磁盘已满：已用 ${m[1]} MB，共 ${m[2]} MB。请删除不需要的文件。`],
  [/(\d+) files are already on their way/, (m, fr) => fr
    ? `${m[1]} fichiers sont déjà en cours d'envoi : attendez que l'un se termine.`
    : `已有 ${m[1]} 个文件正在发送：请等其中一个完成。`],
  [/send the file again|no answer from the server|not the size it was said to be/, (m, fr) => fr
    ? 'Le transfert a été interrompu : envoyez ce fichier à nouveau.'
    : '传输中断了：请重新发送这个文件。'],
  [/files are sent to cloud containers, which this server does not offer/, (m, fr) => fr
    ? 'Ce serveur ne propose pas de conteneur cloud ; les fichiers ne peuvent donc pas être envoyés.'
    : '这台服务器不提供云端容器，因此无法发送文件。'],
  [/a folder cannot be sent; compress it first/, (m, fr) => fr
    ? "Un dossier ne peut pas être envoyé tel quel : compressez-le d'abord."
    : '文件夹不能直接发送：请先把它压缩成 zip 文件。'],
  [/this file was not dropped or chosen here/, (m, fr) => fr
    ? 'Seuls les fichiers déposés sur la fenêtre ou choisis ici peuvent être envoyés.'
    : '只能发送拖到窗口上或在这里选择的文件。'],
  [/the subscription sign-in is managed by the administrator/, (m, fr) => fr
    ? "La connexion à l'abonnement est gérée par l'administrateur."
    : '订阅登录由管理员管理。'],
  [/the administrator has locked this for you/, (m, fr) => fr
    ? "L'administrateur a verrouillé ce réglage pour vous."
    : '管理员已为你锁定了这项设置。'],
  [/the administrator does not allow the model (\S+) for you \(allowed: (.*)\)/, (m, fr) => fr
    ? `Le modèle ${m[1]} ne vous est pas autorisé ; autorisés : ${m[2]}`
    : `你不能使用模型 ${m[1]}；允许的有：${m[2]}`],
  [/the administrator allows you effort up to (\S+)/, (m, fr) => fr
    ? `L'effort le plus élevé qui vous est autorisé est ${m[1]}.`
    : `你可用的最高思考强度为 ${m[1]}。`],
  [/your 5-hour subscription use is at (\d+)% \(the limit here is (\d+)%\); it resets (.*)/, (m, fr) => fr
    ? `Le quota de 5 heures est utilisé à ${m[1]} % (limite ici : ${m[2]} %) ; il se remet à zéro ${m[3]}.`
    : `5 小时额度已用 ${m[1]}%（这里的上限是 ${m[2]}%），将于 ${m[3]} 重置。`],
  [/your weekly subscription use is at (\d+)% \(the limit here is (\d+)%\); it resets (.*)/, (m, fr) => fr
    ? `Le quota de la semaine est utilisé à ${m[1]} % (limite ici : ${m[2]} %) ; il se remet à zéro ${m[3]}.`
    : `本周额度已用 ${m[1]}%（这里的上限是 ${m[2]}%），将于 ${m[3]} 重置。`],
  [/this account is online on another computer/, (m, fr) => fr
    ? "Ce compte est utilisé sur un autre ordinateur : pour l'utiliser ici, cliquez sur Connecter, et l'autre ordinateur est déconnecté."
    : '这个账号正在另一台电脑上使用：要在这里使用，请点击连接，另一台电脑会被断开。'],
  [/this account was signed in on another computer/, (m, fr) => fr
    ? "Ce compte s'est connecté sur un autre ordinateur ; celui-ci est déconnecté."
    : '这个账号已在另一台电脑上登录，这台电脑已断开。'],
  [/this message was blocked: it breaks the company's usage rules \(([^)]*)\)\. (?:Warning (\d+) of (\d+)|Your use is now paused)/, (m, fr) => {
    const why = blockReason(m[1], fr);
    if (m[2] !== undefined) {
      return fr
        ? `Message bloqué : il enfreint les règles d'usage de l'entreprise (${why}). Avertissement ${m[2]} sur ${m[3]} : au ${m[3]}e, votre accès sera suspendu.`
        : `消息已被拦截：它违反了公司的使用规则（${why}）。这是第 ${m[2]} 次警告，共 ${m[3]} 次：到第 ${m[3]} 次时，你的使用将被暂停。`;
    }
    return fr
      ? `Message bloqué : il enfreint les règles d'usage de l'entreprise (${why}). Votre accès est maintenant suspendu ; contactez l'administrateur.`
      : `消息已被拦截：它违反了公司的使用规则（${why}）。你的使用现已被暂停，请联系管理员。`;
  }],
  [/your weekly quota resets (.*) \(French time\); your account is paused/, (m, fr) => fr
    ? `Votre quota de la semaine se remet à zéro ${m[1]} (heure de Paris) ; votre compte est suspendu jusqu'à ce que l'administrateur le réactive.`
    : `你的每周额度将在 ${m[1]}（法国时间）重置；你的账号已被暂停，直到管理员重新开启。`],
  [/your use is paused for breaking the company's usage rules \(([^)]*)\)/, (m, fr) => fr
    ? `Votre accès est suspendu pour infraction aux règles d'usage de l'entreprise (${blockReason(m[1], fr)}) : contactez l'administrateur.`
    : `你的使用因违反公司的使用规则（${blockReason(m[1], fr)}）已被暂停：请联系管理员。`],
  [/You've hit your (\d+)-hour limit · resets (\d{1,2})(?::(\d{2}))?\s*(am|pm) \(UTC\)/i, (m, fr) => fr
    ? `Le quota de ${m[1]} h de l'abonnement Claude est épuisé ; il revient à ${hourLimitBack(m, fr)}. Renvoyez votre message à ce moment-là.`
    : `Claude 订阅的 ${m[1]} 小时额度已用完，将在 ${hourLimitBack(m, fr)} 恢复。届时请重新发送你的消息。`],
  [/You've hit your weekly limit/i, (m, fr) => fr
    ? "Le quota hebdomadaire de l'abonnement Claude est épuisé jusqu'à sa remise à zéro ; contactez l'administrateur si besoin."
    : 'Claude 订阅本周的额度已用完，重置前无法使用；如有需要请联系管理员。'],
  [/this invite expired on (\S+) without being used/, (m, fr) => fr
    ? `Cette invitation a expiré le ${m[1]} sans avoir servi (une invitation doit servir dans les 12 heures qui suivent sa création). Demandez-en une nouvelle à l'administrateur.`
    : `这个邀请已于 ${m[1]} 过期，未被使用（邀请须在生成后 12 小时内使用）。请向管理员索取新的邀请。`],
];

function serverText(msg) {
  if (LANG === 'en' || !msg || typeof msg !== 'string') return msg;
  for (const [pattern, say] of SERVER_RULES) {
    const m = pattern.exec(msg);
    if (m) return say(m, LANG === 'fr');
  }
  return msg;
}
