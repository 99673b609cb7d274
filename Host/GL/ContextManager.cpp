/*
 * Lends offscreen surfaces to threads and makes OpenGL contexts on them. `createContext` takes a
 * surface from the free list, makes a context that shares with the global one and leaves it
 * current; the handle's `reset` ends the context and puts the surface back. `m_mutex` guards the
 * stock and the flags, `m_lifecycleMutex` the making and ending of contexts.
 */
#include "GL/ContextManager.h"

#include "GL/SceneProgram.h"

#include <Core/Log.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QThread>
#include <QtGui/QGuiApplication>
#include <QtGui/QOffscreenSurface>
#include <QtGui/QOpenGLContext>

namespace Vantorel::GL
{
	namespace
	{
		bool onGuiThread()
		{
			return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
		}

		QSurfaceFormat sharedFormat()
		{
			QOpenGLContext* share = QOpenGLContext::globalShareContext();
			return share ? share->format() : QSurfaceFormat::defaultFormat();
		}
	}

	ContextHandle::ContextHandle(ContextHandle&& other) noexcept
		: m_context(other.m_context)
		, m_surface(other.m_surface)
	{
		other.m_context = nullptr;
		other.m_surface = nullptr;
	}

	ContextHandle& ContextHandle::operator=(ContextHandle&& other) noexcept
	{
		if (this != &other)
		{
			// Leaves both pointers null, so after the swaps `other` is empty and its destructor
			// releases nothing.
			reset();
			std::swap(m_context, other.m_context);
			std::swap(m_surface, other.m_surface);
		}
		return *this;
	}

	ContextHandle::~ContextHandle() { reset(); }

	void ContextHandle::reset()
	{
		if (m_context)
		{
			const std::lock_guard<std::mutex> lifecycle(ContextManager::get().m_lifecycleMutex);
			// Resources that scene objects freed on this thread go while a context is current.
			collectGarbage();
			m_context->doneCurrent();
			delete m_context;
			m_context = nullptr;
		}
		if (m_surface)
		{
			// Comes after the context is gone, because another thread may borrow the surface as
			// soon as it is on the list.
			ContextManager::get().giveBack(m_surface);
			m_surface = nullptr;
		}
	}

	ContextManager& ContextManager::get()
	{
		// Never deleted, so a handle that ends late in the program's exit still finds the manager.
		static ContextManager* instance = new ContextManager();
		// Surfaces can be made only here; a first call on the GUI thread stocks them.
		if (onGuiThread())
			instance->prepare();
		return *instance;
	}

	ContextManager::~ContextManager() = default;

	bool ContextManager::isOpenGLAvailable()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		if (m_available >= 0)
			return m_available == 1;
		if (QOpenGLContext* share = QOpenGLContext::globalShareContext())
		{
			m_available = share->isValid() ? 1 : 0;
			return m_available == 1;
		}
		// Returns without storing a verdict, so a later call on the GUI thread can still decide.
		if (!onGuiThread() || !qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
			return false;
		QOpenGLContext probe;
		m_available = probe.create() ? 1 : 0;
		return m_available == 1;
	}

	void ContextManager::prepare(int surfaces)
	{
		// `isOpenGLAvailable` locks `m_mutex` itself, so it has to be called before the lock below
		// is taken.
		if (!onGuiThread() || !isOpenGLAvailable())
			return;
		std::lock_guard<std::mutex> lock(m_mutex);
		// `m_total` includes surfaces on loan: with 16 made and 5 lent out, `prepare(16)` makes
		// none.
		while (m_total < surfaces)
		{
			auto* surface = new QOffscreenSurface();
			surface->setFormat(sharedFormat());
			surface->create();
			m_free.push_back(surface);
			++m_total;
		}
	}

	ContextHandle ContextManager::createContext()
	{
		ContextHandle handle;
		if (!isOpenGLAvailable())
			return handle;
		QOffscreenSurface* surface = nullptr;
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			if (!m_free.empty())
			{
				surface = m_free.back();
				m_free.pop_back();
			}
		}
		if (!surface && onGuiThread())
		{
			surface = new QOffscreenSurface();
			surface->setFormat(sharedFormat());
			surface->create();
			std::lock_guard<std::mutex> lock(m_mutex);
			++m_total;
		}
		if (!surface)
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			if (!m_warnedEmpty)
				VANTOREL_LOG(3, "GL.ContextManager", "No offscreen surface is left for a worker context; the worker goes on without one");
			m_warnedEmpty = true;
			return handle;
		}
		// Stored before the context is tried: if that fails, the handle is invalid but still
		// returns the surface when it ends.
		handle.m_surface = surface;
		const std::lock_guard<std::mutex> lifecycle(m_lifecycleMutex);
		auto* context = new QOpenGLContext();
		context->setFormat(surface->format());
		context->setShareContext(QOpenGLContext::globalShareContext());
		if (!context->create() || !context->makeCurrent(surface))
		{
			delete context;
			return handle;
		}
		handle.m_context = context;
		return handle;
	}

	void ContextManager::giveBack(QOffscreenSurface* surface)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_free.push_back(surface);
	}
}
