/*
 * Keeps a menu as a list in the order items were appended. Positions count separators too, and a
 * position outside the list gives -1 as UINT or an empty string.
 */
#include "framework/menu.h"

BOOL CMenu::AppendMenu(UINT nFlags, UINT_PTR nIDNewItem, const char* lpszNewItem) {
  if (nFlags & MF_SEPARATOR) {
    m_items.push_back({nFlags, 0, {}});
  } else {
    m_items.push_back({nFlags, static_cast<UINT>(nIDNewItem), lpszNewItem ? lpszNewItem : ""});
  }
  return TRUE;
}

UINT CMenu::GetMenuItemID(int nPos) const {
  if (nPos < 0 || nPos >= GetMenuItemCount()) return static_cast<UINT>(-1);
  return m_items[static_cast<std::size_t>(nPos)].id;
}

std::string CMenu::GetMenuString(int nPos) const {
  if (nPos < 0 || nPos >= GetMenuItemCount()) return {};
  return m_items[static_cast<std::size_t>(nPos)].text;
}

UINT CMenu::GetMenuState(int nPos) const {
  if (nPos < 0 || nPos >= GetMenuItemCount()) return static_cast<UINT>(-1);
  return m_items[static_cast<std::size_t>(nPos)].flags;
}

UINT CMenu::CheckMenuItem(UINT nIDCheckItem, UINT nCheck) {
  for (Item& item : m_items) {
    // Separators are skipped because they store id 0, which a command could also use.
    if ((item.flags & MF_SEPARATOR) || item.id != nIDCheckItem) continue;
    const UINT previous = item.flags & MF_CHECKED;
    // Only the check bit changes, so a greyed item stays greyed.
    item.flags = (item.flags & ~MF_CHECKED) | (nCheck & MF_CHECKED);
    return previous;
  }
  return static_cast<UINT>(-1);
}
