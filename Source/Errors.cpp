/*
 * Turns solver codes and captured exceptions into the domain and message that an error reports.
 * Texts are looked up or rebuilt on each call, so the error objects store just the code or the
 * exception pointer. KDL errors also log themselves through handle() when a front end takes them
 * over.
 */
#include "Errors.h"

#include <Core/Log.h>

#include <map>

namespace Vantorel::Robotics
{
	namespace
	{
		const std::string kKdlDomain = "KDL";
		const std::string kTracIkDomain = "TRAK_IK";

		// Code 1 is the one positive entry: the solver converged, but the solution is degraded.
		const std::map<int, std::string> kKdlTexts = {
			{1, "Converged but degraded solution (e.g. WDLS with psuedo-inverse singular)"},
			{0, "No error"},
			{-1, "Failed to converge"},
			{-2, "Undefined error"},
			{-3, "Chain size changed"},
			{-4, "Input size does not match internal state"},
			{-5, "Maximum number of iterations exceeded"},
			{-6, "Requested index out of range"},
			{-7, "Not yet implemented"},
			{-8, "Internal svd calculation failed"},
		};

		const std::map<int, std::string> kTracIkTexts = {
			{-1, "TRAC-IK was not properly initialized with a valid chain or limits"},
			{-3, "Failed to find a solution"},
		};

		// Codes without an entry still give a usable text: KDL code 7 becomes "Unknown KDL error
		// with value: 7".
		std::string textOf(const std::map<int, std::string>& table, int code, const char* fallbackPrefix)
		{
			auto it = table.find(code);
			if (it != table.end())
				return it->second;
			return fallbackPrefix + std::to_string(code);
		}
	}

	SimpleErrorMessage::SimpleErrorMessage(std::string message, std::string file, int line)
		: m_message(std::move(message)), m_file(std::move(file)), m_line(line)
	{
	}

	std::string SimpleErrorMessage::domain() const { return "Simple Error Message"; }

	ErrorException::ErrorException(std::exception_ptr exception) : m_exception(std::move(exception)) {}

	std::string ErrorException::domain() const { return "Exception Error"; }

	std::string ErrorException::message() const
	{
		if (!m_exception)
			return "Unknown Exception";
		// An exception_ptr cannot be inspected directly, so it is rethrown and the handlers sort
		// it by type. Handlers do no arithmetic conversion: a thrown float misses the double
		// handler and ends as "Unknown Exception".
		try
		{
			std::rethrow_exception(m_exception);
		}
		catch (const std::exception& e)
		{
			return e.what();
		}
		catch (const std::string& s)
		{
			return s;
		}
		catch (const char* s)
		{
			// A null pointer can be thrown too, and building a std::string from it would be
			// undefined behaviour.
			return s ? std::string(s) : std::string("Unknown Exception");
		}
		catch (double d)
		{
			// std::to_string prints six decimals, so 0.5 reads "0.500000".
			return "Primitive type exception with value: " + std::to_string(d);
		}
		catch (int i)
		{
			return "Primitive type exception with value: " + std::to_string(i);
		}
		catch (...)
		{
			return "Unknown Exception";
		}
	}

	void ErrorKDL::handle()
	{
		// Only code 0 stays quiet; the degraded result 1 is logged like a failure.
		if (m_code != 0)
			LOG_ERROR("", message());
	}

	std::string ErrorKDL::domain() const { return kKdlDomain; }
	std::string ErrorKDL::message() const { return textOf(kKdlTexts, m_code, "Unknown KDL error with value: "); }

	std::string ErrorTracIK::domain() const { return kTracIkDomain; }
	std::string ErrorTracIK::message() const { return textOf(kTracIkTexts, m_code, "Unknown TRAC_IK error with value: "); }
}
