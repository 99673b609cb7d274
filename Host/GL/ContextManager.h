#pragma once
// OpenGL contexts for worker threads.

#include <Core/NotCopyable.h>

#include <memory>
#include <mutex>
#include <vector>

class QOffscreenSurface;
class QOpenGLContext;

namespace Vantorel::GL
{
	class ContextManager;

	/// Keeps an offscreen OpenGL context current on the thread that made it, until the handle
	/// is destroyed (on that same thread). The context shares its objects with the global share
	/// context, so that buffers made here can be drawn in any view. An empty handle (no OpenGL
	/// here, or no surface prepared) makes nothing current; the caller goes on without.
	class ContextHandle
	{
	public:
		ContextHandle() = default;
		ContextHandle(ContextHandle&& other) noexcept;
		ContextHandle& operator=(ContextHandle&& other) noexcept;
		~ContextHandle();

		bool isValid() const { return m_context != nullptr; }
		explicit operator bool() const { return isValid(); }
		QOpenGLContext* context() const { return m_context; }

	private:
		friend class ContextManager;
		void reset();

		QOpenGLContext* m_context = nullptr;
		QOffscreenSurface* m_surface = nullptr;
	};

	/// Makes worker contexts. Qt makes offscreen surfaces only on the GUI thread, so the manager
	/// makes a stock of them there beforehand (`prepare`, also done by the first `get` on the
	/// GUI thread and by every 3-D view); a worker borrows one for the life of its handle.
	/// Contexts share with Qt's global share context: the application sets
	/// `Qt::AA_ShareOpenGLContexts` before it is made.
	class ContextManager : private Utils::NotCopyable
	{
	public:
		static ContextManager& get();

		/// Whether this process can make OpenGL contexts at all (false on the offscreen
		/// platform without an X display, for instance). Decided once.
		bool isOpenGLAvailable();
		/// Makes sure that `surfaces` offscreen surfaces are in stock; GUI thread only (does
		/// nothing elsewhere, or without OpenGL).
		void prepare(int surfaces = 16);
		/// A context current on the calling thread, or an empty handle. On the GUI thread a
		/// missing surface is made on the spot; on other threads the stock must suffice.
		ContextHandle createContext();

	private:
		friend class ContextHandle;
		ContextManager() = default;
		~ContextManager();
		void giveBack(QOffscreenSurface* surface);

		std::mutex m_mutex;
		// Worker contexts are made and ended one at a time. Mesa's software driver corrupts
		// the share group's memory when contexts of one group are made on several threads at
		// once; the program then aborts when the application frees the group at its end.
		std::mutex m_lifecycleMutex;
		int m_available = -1;
		std::vector<QOffscreenSurface*> m_free;
		int m_total = 0;
		bool m_warnedEmpty = false;
	};
}
