#include "Franka/FrankaManagerAlgorithm.h"

#include "Franka/FrankaHTTPClient.h"
#include "RoboticsPluginSettings.h"

#include <Core/Configurable.h>
#include <Core/Log.h>
#include <Core/Properties.h>
#include <Lib/GlobalSettings.h>

#include <utility>

namespace Vantorel::Robotics
{
	namespace
	{
		const char* const kCategory = "FrankaManagerAlgorithm";

		/// The login suffix stored in the global settings, if any. It is not on the settings
		/// page: only a robot whose web interface expects another suffix needs it.
		class LoginSuffixSetting : public Vantorel::Configurable
		{
		public:
			LoginSuffixSetting() { Vantorel::GlobalSettings::load(RoboticsPluginSettings::settingsName(), *this); }

			Vantorel::Parameter<std::string> suffix{FrankaManagerAlgorithm::LOGIN_SUFFIX_SETTING, std::string(), this};
		};
	}

	bool FrankaManagerAlgorithm::ClientOrigin::operator==(const ClientOrigin& other) const
	{
		return robotIp == other.robotIp && username == other.username && password == other.password && certificateFile == other.certificateFile;
	}

	FrankaManagerAlgorithm::FrankaManagerAlgorithm()
	{
		// The panel shows the fields in words; the keys stay as saved configurations know them.
		robotIp.setLabel("Robot IP address");
		username.setLabel("User name");
		password.setLabel("Password");
		password.setAttribute("masked", "1");
		forceRequestingControl.setLabel("Take control from another session");
		certificateFile.setType(Vantorel::PropertiesDetail::Path);
		certificateFile.setLabel("Robot certificate");
	}

	FrankaManagerAlgorithm::FrankaManagerAlgorithm(const std::string& user, const std::string& secret) : FrankaManagerAlgorithm()
	{
		username = user;
		password = secret;
	}

	FrankaManagerAlgorithm::~FrankaManagerAlgorithm()
	{
		disconnect();
		// The client's own destructor gives back a token that never became active and logs out
		// when still logged in.
		std::atomic_store(&m_client, std::shared_ptr<FrankaHTTPClient>());
	}

	bool FrankaManagerAlgorithm::createCompatible(const Vantorel::DataList& data, Vantorel::Algorithm** algorithm)
	{
		if (!data.empty())
			return false;
		if (algorithm)
			*algorithm = new FrankaManagerAlgorithm();
		return true;
	}

	void FrankaManagerAlgorithm::compute()
	{
		setStatus(StatusSuccess);
	}

	void FrankaManagerAlgorithm::configuration(Vantorel::Properties* properties) const
	{
		Algorithm::configuration(properties);
		// Saved workspaces and printed configurations must never carry the password.
		if (properties)
			properties->setParam(password.name(), std::string());
	}

	FrankaManagerAlgorithm::ClientOrigin FrankaManagerAlgorithm::currentOrigin() const
	{
		return {robotIp.value(), username.value(), password.value(), certificateFile.value()};
	}

	std::shared_ptr<FrankaHTTPClient> FrankaManagerAlgorithm::client() const
	{
		return std::atomic_load(&m_client);
	}

	bool FrankaManagerAlgorithm::hasClient() const
	{
		return client() != nullptr;
	}

	void FrankaManagerAlgorithm::endSession(FrankaHTTPClient& client)
	{
		// A session whose login failed holds nothing: no token to give back, nothing to log out of.
		if (!client.isLoggedIn())
			return;
		if (client.hasControl().value_or(false))
		{
			VANTOREL_LOG(2, kCategory, "Releasing control");
			client.releaseControlToken();
		}
		VANTOREL_LOG(2, kCategory, "Disconnecting");
		client.logout();
	}

	bool FrankaManagerAlgorithm::connect()
	{
		std::shared_ptr<FrankaHTTPClient> current = client();
		const ClientOrigin origin = currentOrigin();
		const bool upToDate = current && m_clientOrigin == origin;
		if (upToDate && current->isLoggedIn() && current->hasControl().value_or(false))
			return true;
		if (username->empty() || password->empty())
		{
			VANTOREL_LOG(4, kCategory, "Username or password is empty, can't login");
			return false;
		}
		if (!upToDate)
		{
			// A corrected address, account or certificate must take effect: the session made
			// with the old ones ends before the new one starts.
			if (current && current->isLoggedIn())
			{
				VANTOREL_LOG(2, kCategory, "The robot's address, credentials or certificate changed; ending the previous session");
				endSession(*current);
			}
			FrankaHTTPClientSettings settings;
			settings.trustAnchor = origin.certificateFile;
			const LoginSuffixSetting stored;
			if (!stored.suffix->empty())
				settings.loginSuffix = stored.suffix.value();
			current = std::make_shared<FrankaHTTPClient>(origin.robotIp, origin.username, origin.password, std::move(settings));
			m_clientOrigin = origin;
			// A poll still using the old client keeps it until its cycle ends; the old client's
			// destructor then runs there, with nothing left to send.
			std::atomic_store(&m_client, current);
		}

		current->login();
		if (!current->isLoggedIn())
		{
			// The credentials are worth checking only when the robot answered the login.
			if (const auto reason = current->lastLoginTransportFailure())
				VANTOREL_LOG(4, kCategory, "Login failed; no answer from the robot's web interface at " << robotIp.value() << ": " << *reason);
			else
				VANTOREL_LOG(4, kCategory, "Login failed; check the credentials and that the robot is reachable at the given IP address " << robotIp.value());
			return false;
		}
		VANTOREL_LOG(2, kCategory, "Logged in, requesting control");
		if (!current->requestControlToken(forceRequestingControl))
		{
			VANTOREL_LOG(2, kCategory, "Requesting a control token failed");
			return false;
		}
		if (current->hasControl().value_or(false))
		{
			VANTOREL_LOG(2, kCategory, "Requesting control succeeded");
			return true;
		}
		if (forceRequestingControl)
			VANTOREL_LOG(3, kCategory, "Overriding other session; you must press the circle button within 30 seconds");
		else
			VANTOREL_LOG(3, kCategory, "Another session has control; you can try forcing the request");
		return false;
	}

	bool FrankaManagerAlgorithm::disconnect()
	{
		if (const std::shared_ptr<FrankaHTTPClient> current = client())
			endSession(*current);
		return true;
	}

	bool FrankaManagerAlgorithm::activateFci()
	{
		const std::shared_ptr<FrankaHTTPClient> current = client();
		if (!current)
			return false;
		if (current->isFciActive().value_or(false))
			return true;
		return current->activateFci();
	}

	bool FrankaManagerAlgorithm::deactivateFci()
	{
		const std::shared_ptr<FrankaHTTPClient> current = client();
		if (current && current->isFciActive().value_or(false))
			return current->deactivateFci();
		return true;
	}

	bool FrankaManagerAlgorithm::lock()
	{
		const std::shared_ptr<FrankaHTTPClient> current = client();
		return current && current->closeBrakes(false);
	}

	bool FrankaManagerAlgorithm::unlock(bool force)
	{
		const std::shared_ptr<FrankaHTTPClient> current = client();
		if (current && current->isLocked().value_or(false))
			return current->openBrakes(force);
		return true;
	}

	bool FrankaManagerAlgorithm::homeGripper()
	{
		const std::shared_ptr<FrankaHTTPClient> current = client();
		return current && current->homeGripper();
	}

	bool FrankaManagerAlgorithm::shutdown()
	{
		const std::shared_ptr<FrankaHTTPClient> current = client();
		return current && current->shutdown();
	}

	namespace
	{
		bool isConnectedThrough(FrankaHTTPClient* client)
		{
			return client && client->isLoggedIn() && client->hasControl().value_or(false);
		}
	}

	bool FrankaManagerAlgorithm::isConnected() const
	{
		return isConnectedThrough(client().get());
	}

	bool FrankaManagerAlgorithm::isFciActive() const
	{
		const std::shared_ptr<FrankaHTTPClient> current = client();
		return current && current->isFciActive().value_or(false);
	}

	bool FrankaManagerAlgorithm::isGripperHomed() const
	{
		const std::shared_ptr<FrankaHTTPClient> current = client();
		return current && current->hasGripper().value_or(false);
	}

	bool FrankaManagerAlgorithm::isLocked() const
	{
		const std::shared_ptr<FrankaHTTPClient> current = client();
		return current && current->isLocked().value_or(false);
	}

	FrankaManagerAlgorithm::PollState FrankaManagerAlgorithm::pollState() const
	{
		PollState state;
		const std::shared_ptr<FrankaHTTPClient> current = client();
		state.connected = isConnectedThrough(current.get());
		if (state.connected)
		{
			state.locked = current->isLocked().value_or(false);
			state.fciActive = current->isFciActive().value_or(false);
		}
		return state;
	}
}
