#include "StartPage.h"

namespace tv {

QByteArray StartPageHtml() {
  return QByteArrayLiteral(R"(<!DOCTYPE html>
<html lang="ru"><head><meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'">
<title>Torvane</title>
<style>
body { font-family: sans-serif; margin: 2em 3em; max-width: 40em; color: #222; }
h1 { font-size: 150%; font-weight: normal; }
li { margin: 0.6em 0; }
a { color: #1a55a8; }
kbd { font-family: monospace; }
</style></head>
<body>
<h1>Ваш каталог пока пуст</h1>
<p>Что можно сделать:</p>
<ul>
<li><a id="open" href="torvane:open">Открыть книгу CHM или базу</a> (<kbd>Файл → Открыть…</kbd>, <kbd>Ctrl+O</kbd>):
книга откроется в отдельном окне для чтения, в каталог ничего не добавится.</li>
<li><a id="add-pack" href="torvane:add-pack">Добавить базу</a> (<kbd>Базы → Добавить базу</kbd>):
пакет статей <kbd>*.tvd</kbd> войдёт в ваш каталог.</li>
<li><a id="add-books" href="torvane:add-books">Добавить книги CHM</a> в каталог:
их оглавление появится в дереве, а страницы — в поиске по тексту.</li>
</ul>
<p>После добавления Torvane попросит перезапуск, и каталог откроется заполненным.</p>
</body></html>
)");
}

}  // namespace tv
